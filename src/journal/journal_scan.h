// The journal line by line, as runs: which run each line belongs to, and
// which lines spoil a run. Runs are numbered in the order they start;
// lines belong to runs by their run id, so that the runs of two processes
// may interleave; LF or CR LF ends a line. A damaged line spoils only its
// run, or, when its run cannot be told, every run still open at it. Only
// the runs' ids are kept, eight bytes a run, so that a journal of any
// length is read in little memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/status.h"
#include "journal/journal_line.h"

namespace orvane {

// The longest line a run writes is a change's, a few hundred bytes: one
// longer is damaged.
inline constexpr std::size_t kMaxJournalLineSize = 64 * 1024;

// What a reader does with the runs' lines, as they come.
class JournalEvents {
 public:
  virtual ~JournalEvents() = default;
  virtual void started(std::size_t run, const JournalLineView& line) = 0;
  // A change line, which starts at `at` in the journal; its fields only
  // when change_fields says so.
  virtual void change(std::size_t run, const JournalLineView& line, std::uint64_t at) = 0;
  // Whether change lines are told with their fields: a reader of a
  // million changes may need only where they are.
  virtual bool change_fields() const { return false; }
  // Before a commit line: a change of its batch, at `position` from 0,
  // whose fields were not written (the board held the record).
  virtual void unwritten(std::size_t run, std::uint64_t position) {
    (void)run;
    (void)position;
  }
  virtual void committed(std::size_t run, std::uint64_t changes) = 0;
  // A change of an earlier run that the run judged the sysop's.
  virtual void kept_line(std::size_t run, const JournalLineView& line) {
    (void)run;
    (void)line;
  }
  virtual void ended(std::size_t run) = 0;
  // The first line of the run that is not as orvane wrote it.
  virtual void spoilt(std::size_t run, std::size_t line_number, const std::string& why) = 0;
};

// The run ids seen, by the order their runs started. An id of orvane's
// form (20261222-110512-4821), in the order the runs started, is kept as
// a number; any other id, or one out of that order, by its text. Read
// again from the start (replay), the same journal gives its runs the same
// numbers without keeping their ids twice.
class RunIds {
 public:
  // The run of the id whose start line comes next; nullopt when a run
  // started so far has this id (`again` then holds it).
  std::optional<std::size_t> start(std::string_view id, std::size_t& again);
  // The run started so far with this id.
  std::optional<std::size_t> find(std::string_view id) const;
  std::size_t size() const { return started_; }
  // Reads the runs again from the first.
  void replay() { started_ = 0; }

 private:
  std::optional<std::size_t> find_anew(std::string_view id) const;

  std::size_t started_ = 0;
  // The id found or started last, and its run (kNone for none).
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  mutable std::string last_id_;
  mutable std::size_t last_run_ = kNone;
  std::vector<std::uint64_t> keys_;  // of every run, never decreasing
  std::vector<bool> by_text_;        // this run's key repeats the one before: see by_text
  std::map<std::string, std::size_t, std::less<>> by_text_index_;
};

// What the whole journal said besides its runs.
struct JournalScanEnd {
  std::size_t runs = 0;
  // A last line of a run cut short by a crash, which does not count; 0 for none.
  std::size_t torn_line = 0;
  // The first damaged line that belongs to no run it could be told of; 0 for none.
  std::size_t stray_line = 0;
  std::uint64_t size = 0;        // the end of the bytes read
  std::uint64_t first_line = 0;  // where the first line read starts
  // Read from a place past the start: after the first start line, a line
  // of a run that may have started before that place (so that the runs
  // read are not all it tells).
  bool earlier_run = false;
};

// Opens the journal at the host path `path` to read: never what a link in
// its place names. Fails with a message naming it.
Status open_journal(Host& host, const std::string& path, std::unique_ptr<File>& file);

// The lines that end before `at` in the journal `file` (shown as `label`).
Status count_lines(File& file, const std::string& label, std::uint64_t at, std::size_t& lines);
// The same of the journal at the host path `path`.
Status lines_before(Host& host, const std::string& path, std::uint64_t at, std::size_t& lines);

// Reads the journal at the host path `path` (its first `limit` bytes when
// given), telling `events`; `ids`, when given, gets the runs' ids. With
// `from`, from the first line that starts there or after, the runs that
// start from then on: lines numbered from there, and the lines of runs
// begun before that come before the first start line passed over. Fails
// with a message naming the journal only when it cannot be opened or read.
Status scan_journal(Host& host, const std::string& path, JournalEvents& events, JournalScanEnd& end,
                    std::optional<std::uint64_t> limit = std::nullopt, RunIds* ids = nullptr,
                    std::uint64_t from = 0);

}  // namespace orvane
