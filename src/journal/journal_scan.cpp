#include "journal/journal_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orvane {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;
// The most digits of a process id a key holds, and the bits it takes.
constexpr std::size_t kMaxPidDigits = 9;
constexpr unsigned kPidBits = 30;

// The key of an id of orvane's form: its seconds, then its process id;
// nullopt for any other id.
std::optional<std::uint64_t> key_of(std::string_view id) {
  if (id.size() < 17 || id.size() > 16 + kMaxPidDigits || id[8] != '-' || id[15] != '-') {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i != 8 && i != 15 && (id[i] < '0' || id[i] > '9')) return std::nullopt;
  }
  auto number = [id](std::size_t at, std::size_t digits) {
    unsigned n = 0;
    for (std::size_t i = at; i < at + digits; ++i)
      n = n * 10 + static_cast<unsigned>(id[i] - '0');
    return n;
  };
  // Only the one spelling of each key: a day of the calendar, a time of
  // the day, a process id without leading zeros.
  using namespace std::chrono;
  const year_month_day day{year{static_cast<int>(number(0, 4))}, month{number(4, 2)},
                           std::chrono::day{number(6, 2)}};
  const unsigned hour = number(9, 2), minute = number(11, 2), second = number(13, 2);
  if (!day.ok() || hour > 23 || minute > 59 || second > 59 || (id[16] == '0' && id.size() > 17)) {
    return std::nullopt;
  }
  const std::int64_t seconds =
      sys_seconds(sys_days(day)).time_since_epoch().count() + hour * 3600 + minute * 60 + second;
  if (seconds < 0 || seconds >= (std::int64_t{1} << (64 - kPidBits))) return std::nullopt;
  std::uint64_t pid = 0;
  for (const char c : id.substr(16))
    pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
  if (pid >= (std::uint64_t{1} << kPidBits)) return std::nullopt;
  return (static_cast<std::uint64_t>(seconds) << kPidBits) | pid;
}

class Scanner {
 public:
  // `tail`: read from a place past the journal's start.
  Scanner(JournalEvents& events, JournalScanEnd& end, RunIds& ids, bool tail)
      : events_(events), end_(end), ids_(ids), tail_(tail) {}

  // Takes the line numbered `number`, which starts at `at`; `too_long` when
  // it was cut at kMaxJournalLineSize.
  void take(std::string_view text, std::size_t number, std::uint64_t at, bool too_long);
  void finish() {
    if (bad_ != 0) end_.torn_line = bad_;
    end_.runs = ids_.size();
  }

 private:
  void sound(const JournalLineView& line, std::size_t number, std::uint64_t at);
  // Line `number` is damaged: its run (by the id it seems to carry, or
  // every run still open) cannot be trusted.
  void damaged(std::string_view text, std::size_t number, const std::string& why);
  void spoil(std::size_t run, std::size_t number, const std::string& why) {
    if (spoilt_[run]) return;
    spoilt_[run] = true;
    events_.spoilt(run, number, why);
  }

  // A line of a run not started in what is read: stray in a journal read
  // whole; read from past its start, before the first start line, the end
  // of a run begun before, and after it maybe a run begun before.
  void of_no_run_read(std::size_t number) {
    if (!tail_) {
      if (end_.stray_line == 0) end_.stray_line = number;
    } else if (ids_.size() != 0) {
      end_.earlier_run = true;
    }
  }

  JournalEvents& events_;
  JournalScanEnd& end_;
  RunIds& ids_;
  const bool tail_;
  std::vector<bool> ended_;   // of each run
  std::vector<bool> spoilt_;  // of each run: told already
  std::set<std::size_t> open_;
  std::size_t bad_ = 0;  // a line that fails its checksum, judged by the next
  std::string bad_text_;
  JournalLineView line_;  // the line being read, its parts kept from line to line
};

void Scanner::damaged(std::string_view text, std::size_t number, const std::string& why) {
  const std::size_t at = text.find("\trun=");
  if (at != std::string_view::npos) {
    const std::string_view id = text.substr(at + 5, text.find('\t', at + 5) - at - 5);
    if (const std::optional<std::size_t> run = ids_.find(id)) {
      spoil(*run, number, why);
      return;
    }
    if (tail_) {  // its run may be one begun before
      of_no_run_read(number);
      return;
    }
  }
  for (const std::size_t run : open_)
    spoil(run, number, why);
  if (open_.empty()) of_no_run_read(number);
}

void Scanner::take(std::string_view text, std::size_t number, std::uint64_t at, bool too_long) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const bool decoded =
      !too_long && decode_journal_line(
                       text, line_, events_.change_fields() ? Fields::kAll : Fields::kNotOfChanges);
  if (bad_ != 0) {
    // Only the last line of a run cut short may be torn: the next run starts after it.
    if (decoded && line_.event == kStartEvent) {
      end_.torn_line = bad_;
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
  if (!decoded) {
    bad_ = number;
    bad_text_ = std::string(text.substr(0, 256));
    return;
  }
  sound(line_, number, at);
}

void Scanner::sound(const JournalLineView& line, std::size_t number, std::uint64_t at) {
  if (line.event == kStartEvent) {
    std::size_t again = 0;
    const std::optional<std::size_t> started = ids_.start(line.run, again);
    if (!started) {
      spoil(again, number, "the run starts again");
      return;
    }
    const std::size_t run = *started;
    ended_.push_back(false);
    spoilt_.push_back(false);
    open_.insert(run);
    events_.started(run, line);
    if (!start_fields(line).kind) {
      spoil(run, number, "it is a run of no kind orvane writes");
    }
    return;
  }
  const std::optional<std::size_t> seen = ids_.find(line.run);
  if (!seen) {
    of_no_run_read(number);
    return;
  }
  const std::size_t run = *seen;
  if (ended_[run]) {
    spoil(run, number, "a line follows the run's end");
    return;
  }
  if (line.event == kChangeEvent) {
    events_.change(run, line, at);
  } else if (line.event == kCommitEvent) {
    const std::string_view* n = line.find(commit_key::kChanges);
    const std::optional<std::uint64_t> count = n ? parse_number(*n) : std::nullopt;
    if (!count) {
      spoil(run, number, "a commit line without its count");
      return;
    }
    for (const auto& [key, value] : line.fields) {
      if (key != commit_key::kUnwritten) continue;
      const std::optional<std::uint64_t> unwritten = parse_number(value);
      if (!unwritten) {
        spoil(run, number, "a commit line with a change unwritten of no number");
        return;
      }
      events_.unwritten(run, *unwritten);
    }
    events_.committed(run, *count);
  } else if (line.event == kKeptEvent) {
    events_.kept_line(run, line);
  } else if (line.event == kEndEvent) {
    ended_[run] = true;
    open_.erase(run);
    events_.ended(run);
  } else {
    spoil(run, number, "a line of no kind orvane writes");
  }
}

}  // namespace

std::optional<std::size_t> RunIds::start(std::string_view id, std::size_t& again) {
  const std::optional<std::uint64_t> key = key_of(id);
  // A key past every key so far is no run's yet, whether kept by its key
  // or by its text (which repeats a key before it).
  const bool later = key && (started_ == 0 || *key > keys_[started_ - 1]);
  if (!later) {
    if (const std::optional<std::size_t> seen = find_anew(id)) {
      again = *seen;
      return std::nullopt;
    }
  }
  const std::size_t run = started_++;
  if (run == keys_.size()) {
    if (later) {
      keys_.push_back(*key);
      by_text_.push_back(false);
    } else {
      // Kept by its text; its key repeats the one before, so that the keys
      // stay in order.
      keys_.push_back(keys_.empty() ? 0 : keys_.back());
      by_text_.push_back(true);
      by_text_index_.emplace(std::string(id), run);
    }
  }  // else read again: known already
  last_id_.assign(id);
  last_run_ = run;
  return run;
}

std::optional<std::size_t> RunIds::find(std::string_view id) const {
  // Most lines are of the run of the line before.
  if (last_run_ != kNone && last_run_ < started_ && last_id_ == id) return last_run_;
  const std::optional<std::size_t> run = find_anew(id);
  if (run) {
    last_id_.assign(id);
    last_run_ = *run;
  }
  return run;
}

std::optional<std::size_t> RunIds::find_anew(std::string_view id) const {
  if (const auto it = by_text_index_.find(id); it != by_text_index_.end()) {
    if (it->second < started_) return it->second;
    return std::nullopt;
  }
  const std::optional<std::uint64_t> key = key_of(id);
  if (!key) return std::nullopt;
  // Of the runs with this key, the one kept by it (a repeat is kept by its text).
  const auto end = keys_.begin() + static_cast<std::ptrdiff_t>(started_);
  for (auto it = std::lower_bound(keys_.begin(), end, *key); it != end && *it == *key; ++it) {
    const std::size_t run = static_cast<std::size_t>(it - keys_.begin());
    if (!by_text_[run]) return run;
  }
  return std::nullopt;
}

Status open_journal(Host& host, const std::string& path, std::unique_ptr<File>& file) {
  const std::string label = host.shown(path);
  // The journal is the run's own: never what a link in its place names.
  if (const std::optional<PathMode> mode = host.mode_of(path); mode && S_ISLNK(mode->mode)) {
    return io_failure("opening", label, "is a symbolic link, not a regular file");
  }
  OpenResult opened = host.open_file(path, Access::kRead);
  if (!opened.file) {
    return io_failure("opening", label, opened);
  }
  file = std::move(opened.file);
  return Status::ok();
}

Status count_lines(File& file, const std::string& label, std::uint64_t at, std::size_t& lines) {
  lines = 0;
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t pos = 0; pos < at;) {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, at - pos)));
    if (Status s = read_exact(file, label, pos, chunk); !s.is_ok()) return s;
    lines += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    pos += chunk.size();
  }
  return Status::ok();
}

Status lines_before(Host& host, const std::string& path, std::uint64_t at, std::size_t& lines) {
  std::unique_ptr<File> file;
  if (Status s = open_journal(host, path, file); !s.is_ok()) return s;
  return count_lines(*file, host.shown(path), at, lines);
}

Status scan_journal(Host& host, const std::string& path, JournalEvents& events, JournalScanEnd& end,
                    std::optional<std::uint64_t> limit, RunIds* ids, std::uint64_t from) {
  end = JournalScanEnd{};
  const std::string label = host.shown(path);
  std::unique_ptr<File> opened;
  if (Status s = open_journal(host, path, opened); !s.is_ok()) return s;
  File& file = *opened;
  std::uint64_t size = 0;
  if (Status s = file_size(file, label, size); !s.is_ok()) return s;
  if (limit) size = std::min(size, *limit);
  end.size = size;
  RunIds own;
  RunIds& runs = ids ? *ids : own;
  runs.replay();
  Scanner scanner(events, end, runs, from != 0);
  std::string line;  // a line begun in an earlier chunk
  bool too_long = false;
  std::size_t number = 0;
  std::uint64_t line_at = 0;  // where the line being read starts
  std::vector<std::uint8_t> chunk;
  // From past the start: the first line starts after an LF, which may be
  // the byte before `from`.
  bool to_a_line = from != 0;
  end.first_line = from == 0 ? 0 : size;
  for (std::uint64_t at = from == 0 ? 0 : std::min(from - 1, size); at < size;) {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, size - at)));
    if (Status s = read_exact(file, label, at, chunk); !s.is_ok()) return s;
    const std::uint64_t chunk_at = at;
    at += chunk.size();
    const char* const bytes = reinterpret_cast<const char*>(chunk.data());
    std::size_t begin = 0;  // of the line in the chunk
    if (to_a_line) {
      const void* lf = std::memchr(bytes, '\n', chunk.size());
      if (!lf) continue;
      to_a_line = false;
      begin = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1;
      line_at = chunk_at + begin;
      end.first_line = line_at;
    }
    while (begin < chunk.size()) {
      const void* lf = std::memchr(bytes + begin, '\n', chunk.size() - begin);
      const std::size_t stop =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) : chunk.size();
      // A line past the limit is kept no further: it is damaged, whatever follows.
      const std::size_t room = kMaxJournalLineSize - std::min(line.size(), kMaxJournalLineSize);
      too_long = too_long || stop - begin > room;
      const std::string_view piece(bytes + begin, std::min(stop - begin, room));
      if (!lf) {
        line.append(piece);
        break;
      }
      if (line.empty()) {
        scanner.take(piece, ++number, line_at, too_long);
      } else {
        line.append(piece);
        scanner.take(line, ++number, line_at, too_long);
        line.clear();
      }
      too_long = false;
      begin = stop + 1;
      line_at = chunk_at + begin;
    }
  }
  // A last piece without its LF was cut short as it was written.
  if (!line.empty() && !to_a_line) scanner.take(line, ++number, line_at, too_long);
  scanner.finish();
  return Status::ok();
}

}  // namespace orvane
