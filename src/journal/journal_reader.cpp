#include "journal/journal_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace orvane {
namespace {

// The longest line a run writes is a change's: a few hundred bytes.
constexpr std::size_t kMaxLineSize = 64 * 1024;
constexpr std::size_t kReadSize = 64 * 1024;
// What ChangeLines keeps of the journal at a time.
constexpr std::size_t kWindowSize = 256 * 1024;

class Reader {
 public:
  Reader(const std::optional<std::string>& full, std::size_t recent, JournalRead& read)
      : full_(full), recent_(recent), read_(read) {}

  // Takes the line numbered `number`, which starts at `at`; `too_long` when
  // it was cut at kMaxLineSize.
  void take(std::string_view text, std::size_t number, std::uint64_t at, bool too_long);
  void end();

 private:
  void sound(const JournalLine& line, std::size_t number, std::uint64_t at);
  // Line `number` is damaged: its run (by the id it seems to carry, or
  // every run still open) cannot be trusted.
  void damaged(std::string_view text, std::size_t number, const std::string& why);
  void spoil(std::size_t run, std::size_t number, const std::string& why) {
    JournalRun& r = read_.runs[run];
    if (r.spoilt_line == 0) {
      r.spoilt_line = number;
      r.spoilt_why = why;
    }
  }

  const std::optional<std::string>& full_;
  std::size_t recent_;
  JournalRead& read_;
  std::size_t bad_ = 0;  // a line that fails its checksum, judged by the next
  std::string bad_text_;
  std::map<std::string, std::size_t> index_;  // run id to run
};

void Reader::damaged(std::string_view text, std::size_t number, const std::string& why) {
  const std::size_t at = text.find("\trun=");
  if (at != std::string_view::npos) {
    const std::string_view id = text.substr(at + 5, text.find('\t', at + 5) - at - 5);
    if (const auto found = index_.find(std::string(id)); found != index_.end()) {
      spoil(found->second, number, why);
      return;
    }
  }
  bool any = false;
  for (std::size_t i = 0; i < read_.runs.size(); ++i) {
    if (read_.runs[i].ended) continue;
    spoil(i, number, why);
    any = true;
  }
  if (!any && read_.stray_line == 0) read_.stray_line = number;
}

void Reader::take(std::string_view text, std::size_t number, std::uint64_t at, bool too_long) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::optional<JournalLine> line = too_long ? std::nullopt : decode_journal_line(text);
  if (bad_ != 0) {
    // Only the last line of a run cut short may be torn: the next run starts after it.
    if (line && line->event == "start") {
      read_.torn_line = bad_;
    } else {
      damaged(bad_text_, bad_, "it fails its checksum: it was changed since orvane wrote it");
    }
    bad_ = 0;
    bad_text_.clear();
  }
  if (too_long) {
    damaged(text, number, "it is longer than any line orvane writes");
    return;
  }
  if (!line) {
    bad_ = number;
    bad_text_ = std::string(text.substr(0, 256));
    return;
  }
  sound(*line, number, at);
}

void Reader::sound(const JournalLine& line, std::size_t number, std::uint64_t at) {
  if (line.event == "start") {
    if (const auto seen = index_.find(line.run); seen != index_.end()) {
      spoil(seen->second, number, "the run starts again");
      return;
    }
    index_[line.run] = read_.runs.size();
    JournalRun run;
    run.id = line.run;
    run.started = line.time;
    for (const auto& [key, value] : line.fields) {
      if (key == "kind") run.kind = value;
      if (key == "undoes") run.undoes = value;
      if (key == "undoes_cut_short") run.undoes_cut_short = value;
      if (key == "users") run.users = value;
      if (key == "users_inf") run.users_inf = value;
    }
    read_.runs.push_back(std::move(run));
    if (read_.runs.back().kind != "run" && read_.runs.back().kind != "undo" &&
        read_.runs.back().kind != "reapply") {
      spoil(read_.runs.size() - 1, number, "it is a run of no kind orvane writes");
    }
    return;
  }
  const auto found = index_.find(line.run);
  if (found == index_.end()) {
    if (read_.stray_line == 0) read_.stray_line = number;
    return;
  }
  const std::size_t index = found->second;
  JournalRun& run = read_.runs[index];
  if (run.ended) {
    spoil(index, number, "a line follows the run's end");
    return;
  }
  if (line.event == "change") {
    ++run.changes;
    if (full_ && *full_ == run.id) run.change_at.push_back(at);
    if (recent_ != 0) {
      if (std::optional<JournalChange> change = decode_change(line)) {
        read_.recent.push_back({index, std::move(*change), false});
        if (read_.recent.size() > recent_) read_.recent.pop_front();
      }
    }
  } else if (line.event == "commit") {
    const std::string* n = line.find("changes");
    std::optional<std::uint64_t> count = n ? parse_number(*n) : std::nullopt;
    if (!count) {
      spoil(index, number, "a commit line without its count");
      return;
    }
    run.committed += *count;
    for (auto it = run.change_at.rbegin(); it != run.change_at.rend() && !(*it & kCommittedBit);
         ++it)
      *it |= kCommittedBit;
    // The run's latest changes, among those of runs written alongside it.
    for (auto it = read_.recent.rbegin(); it != read_.recent.rend(); ++it) {
      if (it->run != index) continue;
      if (it->committed) break;
      it->committed = true;
    }
  } else if (line.event == "end") {
    run.ended = true;
  } else {
    spoil(index, number, "a line of no kind orvane writes");
  }
}

void Reader::end() {
  if (bad_ != 0) read_.torn_line = bad_;
  // What a spoilt run journaled is not trusted.
  std::erase_if(read_.recent,
                [&](const RecentChange& c) { return read_.runs[c.run].spoilt_line != 0; });
}

}  // namespace

Status read_journal(Host& host, const std::string& path, const std::optional<std::string>& full,
                    JournalRead& read, std::size_t recent) {
  read = JournalRead{};
  const std::string label = host.shown(path);
  // The journal is the run's own: never what a link in its place names.
  if (const std::optional<PathMode> mode = host.mode_of(path); mode && S_ISLNK(mode->mode)) {
    return io_failure("opening", label, "is a symbolic link, not a regular file");
  }
  OpenResult opened = host.open_file(path, Access::kRead);
  if (!opened.file) {
    return io_failure("opening", label,
                      opened.reason.empty() ? std::strerror(opened.error) : opened.reason);
  }
  File& file = *opened.file;
  std::uint64_t size = 0;
  if (Status s = file_size(file, label, size); !s.is_ok()) return s;
  Reader reader(full, recent, read);
  std::string line;
  bool too_long = false;
  std::size_t number = 0;
  std::uint64_t line_at = 0;  // where the line being read starts
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t at = 0; at < size;) {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, size - at)));
    if (Status s = read_exact(file, label, at, chunk); !s.is_ok()) return s;
    const std::uint64_t chunk_at = at;
    at += chunk.size();
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const std::uint8_t byte = chunk[i];
      if (byte != '\n') {
        // A line past the limit is kept no further: it is damaged, whatever follows.
        if (line.size() < kMaxLineSize) {
          line += static_cast<char>(byte);
        } else {
          too_long = true;
        }
        continue;
      }
      reader.take(line, ++number, line_at, too_long);
      line.clear();
      too_long = false;
      line_at = chunk_at + i + 1;
    }
  }
  // A last piece without its LF was cut short as it was written.
  if (!line.empty()) reader.take(line, ++number, line_at, too_long);
  reader.end();
  return Status::ok();
}

Status ChangeLines::open(Host& host, const std::string& path) {
  label_ = host.shown(path);
  OpenResult opened = host.open_file(path, Access::kRead);
  if (!opened.file) {
    return io_failure("opening", label_,
                      opened.reason.empty() ? std::strerror(opened.error) : opened.reason);
  }
  file_ = std::move(opened.file);
  window_.clear();
  return file_size(*file_, label_, size_);
}

Status ChangeLines::fill(std::uint64_t from) {
  window_at_ = from;
  window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, size_ - from)));
  return read_exact(*file_, label_, from, window_);
}

Status ChangeLines::read(ChangeAt at, std::optional<JournalChange>& change,
                         std::size_t& line_number) {
  const std::uint64_t from = at & ~kCommittedBit;
  change.reset();
  line_number = 0;
  if (from >= size_) return io_failure("reading", label_, "the journal is shorter than it was");
  // The whole line, up to the longest there is, must lie in the window;
  // else the window is read again to end past it (lines before it are read
  // next, in reverse order) or, near the start, from the start.
  const std::uint64_t need = std::min<std::uint64_t>(from + kMaxLineSize, size_);
  if (window_.empty() || from < window_at_ || need > window_at_ + window_.size()) {
    if (Status s = fill(need > kWindowSize ? need - kWindowSize : 0); !s.is_ok()) return s;
  }
  const auto begin = window_.begin() + static_cast<std::ptrdiff_t>(from - window_at_);
  const auto lf = std::find(begin, window_.end(), '\n');
  std::string_view text(reinterpret_cast<const char*>(&*begin),
                        static_cast<std::size_t>(lf - begin));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (std::optional<JournalLine> line = decode_journal_line(text)) change = decode_change(*line);
  if (change) return Status::ok();
  // Its number, for the sysop: the lines before it, counted.
  line_number = 1;
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t pos = 0; pos < from;) {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, from - pos)));
    if (Status s = read_exact(*file_, label_, pos, chunk); !s.is_ok()) return s;
    line_number += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    pos += chunk.size();
  }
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
