#include "journal/journal_reader.h"

#include <cstring>
#include <map>

namespace orvane {
namespace {

// The longest line a run writes is a change's: a few hundred bytes.
constexpr std::size_t kMaxLineSize = 64 * 1024;
constexpr std::size_t kReadSize = 64 * 1024;

Status journal_failure(const std::string& label, const std::string& why) {
  return Status::failure("\nThe journal " + label + " " + why + ", Exiting Orvane...\n");
}

class Reader {
 public:
  Reader(std::string label, const std::optional<std::string>& full, std::size_t recent,
         JournalRead& read)
      : label_(std::move(label)), full_(full), recent_(recent), read_(read) {}

  // Takes the line numbered `number`.
  Status take(std::string_view text, std::size_t number);
  Status end();

 private:
  Status sound(const JournalLine& line, std::size_t number);

  std::string label_;
  const std::optional<std::string>& full_;
  std::size_t recent_;
  JournalRead& read_;
  std::size_t bad_ = 0;  // a line that fails its checksum, judged by the next
  std::map<std::string, bool> seen_;
};

Status Reader::take(std::string_view text, std::size_t number) {
  std::optional<JournalLine> line = decode_journal_line(text);
  if (bad_ != 0) {
    // Only the last line of a run cut short may be torn: the next run starts after it.
    if (line && line->event == "start") {
      read_.torn_line = bad_;
      bad_ = 0;
    } else {
      return journal_failure(label_, "fails its checksum at line " + std::to_string(bad_) +
                                         "; it was changed since orvane wrote it");
    }
  }
  if (!line) {
    bad_ = number;
    return Status::ok();
  }
  return sound(*line, number);
}

Status Reader::sound(const JournalLine& line, std::size_t number) {
  const std::string at = " at line " + std::to_string(number);
  if (line.event == "start") {
    if (seen_.count(line.run))
      return journal_failure(label_, "starts run " + line.run + " again" + at);
    seen_[line.run] = true;
    JournalRun run;
    run.id = line.run;
    run.started = line.time;
    for (const auto& [key, value] : line.fields) {
      if (key == "kind") run.kind = value;
      if (key == "undoes") run.undoes = value;
      if (key == "users") run.users = value;
      if (key == "users_inf") run.users_inf = value;
    }
    if (run.kind != "run" && run.kind != "undo" && run.kind != "reapply") {
      return journal_failure(label_, "holds a run of no kind orvane writes" + at);
    }
    read_.runs.push_back(std::move(run));
    return Status::ok();
  }
  if (read_.runs.empty() || read_.runs.back().id != line.run || read_.runs.back().ended) {
    return journal_failure(label_, "holds a line of no run it follows" + at);
  }
  JournalRun& run = read_.runs.back();
  if (line.event == "change") {
    ++run.changes;
    if (full_ && *full_ == run.id) run.entries.push_back({line, number, false});
    if (recent_ != 0) {
      if (std::optional<JournalChange> change = decode_change(line)) {
        read_.recent.push_back({read_.runs.size() - 1, std::move(*change), false});
        if (read_.recent.size() > recent_) read_.recent.pop_front();
      }
    }
  } else if (line.event == "commit") {
    const std::string* n = line.find("changes");
    std::optional<std::uint64_t> count = n ? parse_number(*n) : std::nullopt;
    if (!count) return journal_failure(label_, "holds a commit line without its count" + at);
    run.committed += *count;
    for (auto it = run.entries.rbegin(); it != run.entries.rend() && !it->committed; ++it)
      it->committed = true;
    const std::size_t index = read_.runs.size() - 1;
    for (auto it = read_.recent.rbegin();
         it != read_.recent.rend() && it->run == index && !it->committed; ++it)
      it->committed = true;
  } else if (line.event == "end") {
    run.ended = true;
  } else {
    return journal_failure(label_, "holds a line of no kind orvane writes" + at);
  }
  return Status::ok();
}

Status Reader::end() {
  if (bad_ != 0) read_.torn_line = bad_;
  return Status::ok();
}

}  // namespace

Status read_journal(Host& host, const std::string& path, const std::optional<std::string>& full,
                    JournalRead& read, std::size_t recent) {
  read = JournalRead{};
  const std::string label = host.shown(path);
  OpenResult opened = host.open_file(path, Access::kRead);
  if (!opened.file) {
    return io_failure("opening", label,
                      opened.reason.empty() ? std::strerror(opened.error) : opened.reason);
  }
  File& file = *opened.file;
  std::uint64_t size = 0;
  if (Status s = file_size(file, label, size); !s.is_ok()) return s;
  Reader reader(label, full, recent, read);
  std::string line;
  std::size_t number = 0;
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t at = 0; at < size;) {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, size - at)));
    if (Status s = read_exact(file, label, at, chunk); !s.is_ok()) return s;
    at += chunk.size();
    for (std::uint8_t byte : chunk) {
      if (byte != '\n') {
        if (line.size() >= kMaxLineSize) {
          return journal_failure(label, "holds a line longer than any orvane writes at line " +
                                            std::to_string(number + 1));
        }
        line += static_cast<char>(byte);
        continue;
      }
      if (Status s = reader.take(line, ++number); !s.is_ok()) return s;
      line.clear();
    }
  }
  // A last piece without its LF was cut short as it was written.
  if (!line.empty()) {
    if (Status s = reader.take(line, ++number); !s.is_ok()) return s;
  }
  return reader.end();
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
    if (r.kind == "undo" && r.ended && r.changes > 0) latest_undo.emplace(r.undoes, i);
  }
  return undone;
}

}  // namespace orvane
