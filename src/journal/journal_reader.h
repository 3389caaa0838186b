// Reading the journal back: its runs, and the changes of one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/status.h"
#include "journal/change_line.h"
#include "journal/journal.h"
#include "journal/journal_line.h"

namespace orvane {

// Where a change line of the run read in full starts in the journal, and
// whether its batch's commit line followed: the offset, with kCommittedBit
// set once it did.
// With kBackslashBit set when its run escapes a backslash (JournalEscapes).
using ChangeAt = std::uint64_t;
inline constexpr ChangeAt kCommittedBit = ChangeAt{1} << 63;
inline constexpr ChangeAt kBackslashBit = ChangeAt{1} << 62;

// Where the change lines of a run start, in journal order: four bytes a
// change (its distance from the one before), and where every 64th starts,
// so that a run of a million changes is told in 4 MB; the line itself is
// read again when it is needed.
class ChangesAt {
 public:
  // The next change line, which starts at `at`, after every one before.
  void add(std::uint64_t at);
  // The commit line that followed: the changes since the last commit are
  // committed, but those at `unwritten` (from 0 among them).
  void commit(const std::vector<std::uint64_t>& unwritten = {});
  std::size_t size() const { return steps_.size(); }
  ChangeAt operator[](std::size_t i) const;
  JournalEscapes escapes = JournalEscapes::kOld;  // its run's

 private:
  static constexpr std::size_t kEvery = 64;  // a start kept whole every kEvery lines
  static constexpr std::uint32_t kCommitted = 0x80000000u;
  static constexpr std::uint32_t kFar = 0x7FFFFFFFu;  // the step is kept in far_
  std::vector<std::uint32_t> steps_;          // from the line before; kCommitted set once it is
  std::vector<std::uint64_t> every_;          // where lines 0, kEvery, 2 kEvery ... start
  std::map<std::size_t, std::uint64_t> far_;  // where a line too far from the one before starts
  std::uint64_t last_ = 0;
  std::size_t batch_start_ = 0;  // the first line after the last commit
};

// Which change lines of each run its commit lines followed, told line by
// line as a scan meets them: a change line is committed once a commit line
// of its run comes after it, unless that line names it unwritten (its
// fields were not written).
class CommittedLines {
 public:
  // The next change line of `run`; its ordinal among the run's.
  std::size_t change(std::size_t run);
  // A commit line of `run` names the change at `position` of its batch
  // (the change lines since the commit line before) unwritten.
  void unwritten(std::size_t run, std::uint64_t position);
  // A commit line of `run`: the change lines so far are of batches it ended.
  void committed(std::size_t run);
  bool is_committed(std::size_t run, std::size_t ordinal) const;

 private:
  void grow(std::size_t run);

  std::vector<std::size_t> changes_;  // of each run, its change lines so far
  std::vector<std::size_t> through_;  // of each run, its change lines a commit followed
  std::set<std::pair<std::size_t, std::size_t>> unwritten_;  // run, ordinal
};

// A text that run after run repeats (the user files' paths), kept once
// for all the runs that name it alike.
class SharedText {
 public:
  SharedText() = default;
  // `text`, shared with `like` when that holds the same.
  SharedText(std::string_view text, const SharedText& like);

  const std::string& str() const;
  operator const std::string&() const { return str(); }  // NOLINT: read as the string it is
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }

 private:
  std::shared_ptr<const std::string> text_;
};

// One run, as its lines tell it.
struct JournalRun {
  std::string id;
  std::string started;           // its start line's time
  std::optional<RunKind> kind;   // nullopt: a word orvane never writes (the run is spoilt)
  std::string undoes;            // for an undo, the run it put back
  std::string undoes_cut_short;  // and the run cut short before it, put back with it
  SharedText users;              // the host paths of the user files, as the journal shows them
  SharedText users_inf;
  std::string users_id;  // which file USERS was, "DEVICE:INODE"; "" when not journaled
  JournalEscapes escapes = JournalEscapes::kOld;  // how its text escapes bytes
  std::size_t changes = 0;                        // change lines
  std::size_t committed = 0;                      // changes marked done, by its commit lines
  std::size_t reapplied = 0;  // of those, a run's own re-applies (as --history counts them)
  bool ended = false;         // its end line stands
  // A line of the run that is not as orvane wrote it (a checksum that
  // fails, a line too long, lines out of order): the run cannot be trusted,
  // the others still can. 0 when none.
  std::size_t spoilt_line = 0;
  std::string spoilt_why;
};

// A run as its start line tells it, nothing counted yet; what it repeats
// of the run `before` (when given) shared with it.
JournalRun started_run(const JournalLineView& start, const JournalRun* before = nullptr);

// A kept line: a change of run `of` that the run `run` judged the sysop's.
struct KeptLine {
  std::size_t run = 0;  // into JournalRead::runs
  std::string of;
  std::uint64_t users_record = 0;
  KeptAs as = KeptAs::kEditor;
};

// A change line of any run, among the last the journal holds: where it
// starts, read again (ChangeLines) when its fields are needed, so that a
// day of a hundred thousand changes is kept in a few MB.
struct RecentChange {
  std::size_t run = 0;  // into JournalRead::runs
  std::uint64_t users_record = 0;
  std::uint64_t block = 0;  // as the line gives it (see of_the_journal)
  ChangeAt at = 0;
  bool committed = false;  // its batch's commit line followed

  // A change its run wrote from the journal (an undo's, a re-apply's, or a
  // run's own re-apply), not from a record of BEL.USE: the journal writes
  // block 0 for it.
  bool of_the_journal() const { return block == 0; }
};

struct JournalRead {
  std::deque<JournalRun> runs;  // in journal order; where each is stays
  ChangesAt full;               // the change lines of the run read in full
  // A last line of a run cut short by a crash, which does not count; 0 for none.
  std::size_t torn_line = 0;
  // The first damaged line that belongs to no run it could be told of; 0 for none.
  std::size_t stray_line = 0;
  // The last change lines of every run, oldest first, as many as asked for;
  // a line without a USERS record number is not among them, and one not
  // otherwise as orvane writes it is found so when it is read again.
  std::deque<RecentChange> recent;
  // Every kept line of the runs that are not spoilt, when recent ones are asked for.
  std::vector<KeptLine> kept;
  // Where the first line read starts: past the journal's start for a read
  // of its end, which holds only the runs that start from there on.
  std::uint64_t from = 0;
};

// Which change lines of all runs a read keeps: the last `count`, of the
// runs that started at `since` (UTC seconds) or later when it is given.
struct RecentShare {
  std::size_t count = 0;
  std::optional<std::int64_t> since;
  RecentShare() = default;
  RecentShare(std::size_t n) : count(n) {}  // NOLINT: a count alone, as it always was
  RecentShare(std::size_t n, std::optional<std::int64_t> from) : count(n), since(from) {}
};

// Reads the journal at the host path `path`; the change lines of the run
// `full` (when given) are kept, and the `recent` change lines of all
// runs that are not spoilt. Lines belong to runs by their run id, so that
// the runs of two processes may interleave; LF or CR LF ends a line. A
// damaged line spoils only its run (spoilt_line), or, when its run cannot
// be told, every run still open at it. Fails with a message naming the
// journal only when it cannot be opened or read.
Status read_journal(Host& host, const std::string& path, const std::optional<std::string>& full,
                    JournalRead& read, RecentShare recent = {}, std::uint64_t from = 0);

// How much of what a reader looks for a read of the journal's end holds:
// 1 or more when all of it, 0 when it cannot tell.
using ShareFound = std::function<double(const JournalRead&)>;

// As read_journal, of the journal's end only: the runs that start from
// the latest place where no run was open whose read holds all that
// `found` looks for, so that a run reads what it looks at and not years
// of runs before it; the whole journal when no end of it does. A read of
// the end holds its undos of the runs it holds, and their spoilt lines
// numbered in the whole journal.
Status read_journal_end(Host& host, const std::string& path, const std::optional<std::string>& full,
                        JournalRead& read, RecentShare recent, const ShareFound& found);

// The change lines of a journal, read again one at a time by where they
// start: through a window of the file, so that lines read in order, or in
// reverse order, cost few reads.
class ChangeLines {
 public:
  // Opens the journal at the host path `path`.
  Status open(Host& host, const std::string& path);
  // The change line that starts at `at`; nullopt in `change` when it is not
  // one orvane writes, and `line_number` then its line's number.
  Status read(ChangeAt at, std::optional<JournalChange>& change, std::size_t& line_number);

 private:
  Status fill(std::uint64_t from);

  std::unique_ptr<File> file_;
  std::string label_;
  std::uint64_t size_ = 0;
  std::uint64_t window_at_ = 0;
  std::vector<std::uint8_t> window_;
};

// For each run, in journal order: true when a later undo that stands
// (ended, and not undone itself) put it back.
std::vector<bool> undone_runs(const JournalRead& read);

}  // namespace orvane
