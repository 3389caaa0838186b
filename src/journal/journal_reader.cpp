#include "journal/journal_reader.h"

#include <algorithm>
#include <map>

#include "journal/journal_scan.h"

namespace orvane {
namespace {

// What ChangeLines keeps of the journal at a time.
constexpr std::size_t kWindowSize = 256 * 1024;
// How much of its end a read of the journal's end reads first.
constexpr std::uint64_t kFirstEnd = 64 * 1024;

// Keeps the runs whole, the change lines of the run `full`, and the
// latest `recent` change lines.
class Reader : public JournalEvents {
 public:
  Reader(const std::optional<std::string>& full, std::size_t recent, JournalRead& read)
      : full_(full), recent_(recent), read_(read) {}

  void started(std::size_t, const JournalLine& line) override {
    read_.runs.push_back(started_run(line));
  }
  void change(std::size_t index, std::string_view text, std::uint64_t at) override {
    JournalRun& run = read_.runs[index];
    ++run.changes;
    if (full_ && *full_ == run.id) run.change_at.push_back(at);
    if (recent_ != 0) {
      if (!decode_journal_line(text, line_)) return;
      if (std::optional<JournalChange> change = decode_change(line_, run.escapes)) {
        read_.recent.push_back({index, std::move(*change), false});
        if (read_.recent.size() > recent_) read_.recent.pop_front();
      }
    }
  }
  void committed(std::size_t index, std::uint64_t count) override {
    JournalRun& run = read_.runs[index];
    run.committed += count;
    run.change_at.commit();
    // The run's latest changes, among those of runs written alongside it.
    for (auto it = read_.recent.rbegin(); it != read_.recent.rend(); ++it) {
      if (it->run != index) continue;
      if (it->committed) break;
      it->committed = true;
    }
  }
  void ended(std::size_t index) override { read_.runs[index].ended = true; }
  void spoilt(std::size_t index, std::size_t number, const std::string& why) override {
    read_.runs[index].spoilt_line = number;
    read_.runs[index].spoilt_why = why;
  }

  void end(const JournalScanEnd& scanned) {
    read_.torn_line = scanned.torn_line;
    read_.stray_line = scanned.stray_line;
    // What a spoilt run journaled is not trusted.
    std::erase_if(read_.recent,
                  [&](const RecentChange& c) { return read_.runs[c.run].spoilt_line != 0; });
  }

 private:
  const std::optional<std::string>& full_;
  std::size_t recent_;
  JournalRead& read_;
  JournalLine line_;  // a change line's fields, its strings kept from line to line
};

// Reads the runs from `from` on (the whole journal from 0).
Status read_from(Host& host, const std::string& path, const std::optional<std::string>& full,
                 JournalRead& read, std::size_t recent, std::uint64_t from,
                 JournalScanEnd& scanned) {
  read = JournalRead{};
  read.from = from;
  Reader reader(full, recent, read);
  if (Status s = scan_journal(host, path, reader, scanned, std::nullopt, nullptr, from);
      !s.is_ok()) {
    return s;
  }
  reader.end(scanned);
  read.from = scanned.first_line;
  return Status::ok();
}

}  // namespace

JournalRun started_run(const JournalLine& start) {
  JournalRun run;
  run.id = start.run;
  run.started = start.time;
  for (const auto& [key, value] : start.fields) {
    if (key == "kind") run.kind = value;
    if (key == "undoes") run.undoes = value;
    if (key == "undoes_cut_short") run.undoes_cut_short = value;
    if (key == "users") run.users = value;
    if (key == "users_inf") run.users_inf = value;
    if (key == kEscapesField && value == kEscapesBackslash)
      run.escapes = JournalEscapes::kBackslash;
  }
  run.change_at.escapes = run.escapes;
  return run;
}

Status read_journal(Host& host, const std::string& path, const std::optional<std::string>& full,
                    JournalRead& read, std::size_t recent, std::uint64_t from) {
  JournalScanEnd scanned;
  return read_from(host, path, full, read, recent, from, scanned);
}

Status read_journal_end(Host& host, const std::string& path, const std::optional<std::string>& full,
                        JournalRead& read, std::size_t recent,
                        const std::function<bool(const JournalRead&)>& enough) {
  std::uint64_t size = 0;
  {
    std::unique_ptr<File> file;
    if (Status s = open_journal(host, path, file); !s.is_ok()) return s;
    if (Status s = file_size(*file, host.shown(path), size); !s.is_ok()) return s;
  }
  // Twice as far back each time: at most twice the bytes of the end it takes.
  for (std::uint64_t back = kFirstEnd;; back *= 2) {
    const std::uint64_t from = size > back ? size - back : 0;
    JournalScanEnd scanned;
    if (Status s = read_from(host, path, full, read, recent, from, scanned); !s.is_ok()) return s;
    if (from == 0) return Status::ok();
    if (scanned.earlier_run || !enough(read)) continue;
    // A spoilt run's line, as the sysop finds it: in the whole journal.
    if (std::any_of(read.runs.begin(), read.runs.end(),
                    [](const JournalRun& r) { return r.spoilt_line != 0; })) {
      std::size_t before = 0;
      if (Status s = lines_before(host, path, read.from, before); !s.is_ok()) return s;
      for (JournalRun& r : read.runs) {
        if (r.spoilt_line != 0) r.spoilt_line += before;
      }
    }
    return Status::ok();
  }
}

void ChangesAt::push_back(std::uint64_t at) {
  const std::uint64_t step = at - last_;
  if (steps_.size() % kEvery == 0) {
    every_.push_back(at);
  } else if (step >= kFar) {
    far_[steps_.size()] = at;
  }
  steps_.push_back(step >= kFar ? kFar : static_cast<std::uint32_t>(step));
  last_ = at;
}

void ChangesAt::commit() {
  for (auto it = steps_.rbegin(); it != steps_.rend() && !(*it & kCommitted); ++it)
    *it |= kCommitted;
}

ChangeAt ChangesAt::operator[](std::size_t i) const {
  // From the start kept whole before it, step by step.
  std::uint64_t at = every_[i / kEvery];
  for (std::size_t k = i / kEvery * kEvery + 1; k <= i; ++k) {
    const std::uint32_t step = steps_[k] & ~kCommitted;
    at = step == kFar ? far_.at(k) : at + step;
  }
  return at | ((steps_[i] & kCommitted) ? kCommittedBit : 0) |
         (escapes == JournalEscapes::kBackslash ? kBackslashBit : 0);
}

Status ChangeLines::open(Host& host, const std::string& path) {
  label_ = host.shown(path);
  window_.clear();
  if (Status s = open_journal(host, path, file_); !s.is_ok()) return s;
  return file_size(*file_, label_, size_);
}

Status ChangeLines::fill(std::uint64_t from) {
  window_at_ = from;
  window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, size_ - from)));
  return read_exact(*file_, label_, from, window_);
}

Status ChangeLines::read(ChangeAt at, std::optional<JournalChange>& change,
                         std::size_t& line_number) {
  const std::uint64_t from = at & ~(kCommittedBit | kBackslashBit);
  const JournalEscapes escapes =
      (at & kBackslashBit) != 0 ? JournalEscapes::kBackslash : JournalEscapes::kOld;
  change.reset();
  line_number = 0;
  if (from >= size_) return io_failure("reading", label_, "the journal is shorter than it was");
  // The whole line, up to the longest there is, must lie in the window;
  // else the window is read again to end past it (lines before it are read
  // next, in reverse order) or, near the start, from the start.
  const std::uint64_t need = std::min<std::uint64_t>(from + kMaxJournalLineSize, size_);
  if (window_.empty() || from < window_at_ || need > window_at_ + window_.size()) {
    if (Status s = fill(need > kWindowSize ? need - kWindowSize : 0); !s.is_ok()) return s;
  }
  const auto begin = window_.begin() + static_cast<std::ptrdiff_t>(from - window_at_);
  const auto lf = std::find(begin, window_.end(), '\n');
  std::string_view text(reinterpret_cast<const char*>(&*begin),
                        static_cast<std::size_t>(lf - begin));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (std::optional<JournalLine> line = decode_journal_line(text))
    change = decode_change(*line, escapes);
  if (change) return Status::ok();
  // Its number, for the sysop: the lines before it, counted.
  if (Status s = count_lines(*file_, label_, from, line_number); !s.is_ok()) return s;
  ++line_number;
  return Status::ok();
}

std::vector<bool> undone_runs(const JournalRead& read) {
  // From the last run back: a run is undone when the latest undo after it
  // that ended, and whose change lines put it back, is not undone itself.
  // An undo can only undo what came before; an undo with no change line
  // (two lines anyone can append) marks nothing.
  std::vector<bool> undone(read.runs.size());
  std::map<std::string, std::size_t> latest_undo;  // of a run, among those already seen
  for (std::size_t i = read.runs.size(); i-- > 0;) {
    const JournalRun& r = read.runs[i];
    if (auto it = latest_undo.find(r.id); it != latest_undo.end()) undone[i] = !undone[it->second];
    if (r.kind == "undo" && r.ended && r.changes > 0 && r.spoilt_line == 0) {
      latest_undo.emplace(r.undoes, i);
      if (!r.undoes_cut_short.empty()) latest_undo.emplace(r.undoes_cut_short, i);
    }
  }
  return undone;
}

}  // namespace orvane
