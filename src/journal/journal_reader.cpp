#include "journal/journal_reader.h"

#include <sys/stat.h>

#include <cstring>
#include <map>

namespace orvane {
namespace {

// The longest line a run writes is a change's: a few hundred bytes.
constexpr std::size_t kMaxLineSize = 64 * 1024;
constexpr std::size_t kReadSize = 64 * 1024;

class Reader {
 public:
  Reader(const std::optional<std::string>& full, std::size_t recent, JournalRead& read)
      : full_(full), recent_(recent), read_(read) {}

  // Takes the line numbered `number`; `too_long` when it was cut at kMaxLineSize.
  void take(std::string_view text, std::size_t number, bool too_long);
  void end();

 private:
  void sound(const JournalLine& line, std::size_t number);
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

void Reader::take(std::string_view text, std::size_t number, bool too_long) {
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
  sound(*line, number);
}

void Reader::sound(const JournalLine& line, std::size_t number) {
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
    if (full_ && *full_ == run.id) run.entries.push_back({line, number, false});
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
    for (auto it = run.entries.rbegin(); it != run.entries.rend() && !it->committed; ++it)
      it->committed = true;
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
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t at = 0; at < size;) {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, size - at)));
    if (Status s = read_exact(file, label, at, chunk); !s.is_ok()) return s;
    at += chunk.size();
    for (std::uint8_t byte : chunk) {
      if (byte != '\n') {
        // A line past the limit is kept no further: it is damaged, whatever follows.
        if (line.size() < kMaxLineSize) {
          line += static_cast<char>(byte);
        } else {
          too_long = true;
        }
        continue;
      }
      reader.take(line, ++number, too_long);
      line.clear();
      too_long = false;
    }
  }
  // A last piece without its LF was cut short as it was written.
  if (!line.empty()) reader.take(line, ++number, too_long);
  reader.end();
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
