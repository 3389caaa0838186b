#include "journal/journal_reader.h"

#include <algorithm>
#include <map>
#include <unordered_map>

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
  Reader(const std::optional<std::string>& full, RecentShare recent, JournalRead& read)
      : full_(full), recent_(recent.count), since_(recent.since), read_(read) {}

  void started(std::size_t, const JournalLineView& line) override {
    read_.runs.push_back(started_run(line, read_.runs.empty() ? nullptr : &read_.runs.back()));
    const JournalRun& run = read_.runs.back();
    if (full_ && *full_ == run.id) read_.full.escapes = run.escapes;
    if (since_) {
      const std::optional<std::int64_t> started = utc_seconds_of(run.started);
      in_share_.push_back(started && *started >= *since_);
    } else {
      in_share_.push_back(true);
    }
  }
  bool change_fields() const override { return recent_ != 0; }
  void change(std::size_t index, const JournalLineView& line, std::uint64_t at) override {
    JournalRun& run = read_.runs[index];
    ++run.changes;
    const std::size_t ordinal = committed_.change(index);
    if (full_ && *full_ == run.id) read_.full.add(at);
    if (recent_ != 0 && in_share_[index]) {
      // Its record and block now; the rest when it is read again.
      const std::string_view* record = line.find(change_key::kUsersRecord);
      const std::string_view* block = line.find(change_key::kBlock);
      const std::optional<std::uint64_t> number = record ? parse_number(*record) : std::nullopt;
      const std::optional<std::uint64_t> block_n =
          block ? parse_number(*block) : std::optional<std::uint64_t>(0);
      if (number && *number != 0 && *number <= 0xFFFF && block_n) {
        const ChangeAt where = at | (run.escapes == JournalEscapes::kBackslash ? kBackslashBit : 0);
        read_.recent.push_back({index, *number, *block_n, where, false});
        ordinal_.push_back(ordinal);
        if (read_.recent.size() > recent_) {
          read_.recent.pop_front();
          ordinal_.pop_front();
        }
      }
    }
  }
  void unwritten(std::size_t index, std::uint64_t position) override {
    unwritten_.push_back(position);
    committed_.unwritten(index, position);
  }
  void committed(std::size_t index, std::uint64_t count) override {
    JournalRun& run = read_.runs[index];
    run.committed += count;
    if (full_ && *full_ == run.id) read_.full.commit(unwritten_);
    unwritten_.clear();
    committed_.committed(index);
  }
  void kept_line(std::size_t index, const JournalLineView& line) override {
    if (recent_ == 0) return;
    const std::string_view* of = line.find(kept_key::kOf);
    const std::string_view* record = line.find(kept_key::kUsersRecord);
    const std::string_view* by = line.find(kept_key::kBy);
    const std::optional<std::uint64_t> number = record ? parse_number(*record) : std::nullopt;
    if (!of || !number || !by || (*by != kept_key::kByEditor && *by != kept_key::kByRestored)) {
      return;
    }
    read_.kept.push_back({index, std::string(*of), *number,
                          *by == kept_key::kByEditor ? KeptAs::kEditor : KeptAs::kRestored});
  }
  void ended(std::size_t index) override { read_.runs[index].ended = true; }
  void spoilt(std::size_t index, std::size_t number, const std::string& why) override {
    read_.runs[index].spoilt_line = number;
    read_.runs[index].spoilt_why = why;
  }

  void end(const JournalScanEnd& scanned) {
    read_.torn_line = scanned.torn_line;
    read_.stray_line = scanned.stray_line;
    for (std::size_t i = 0; i < read_.recent.size(); ++i)
      read_.recent[i].committed = committed_.is_committed(read_.recent[i].run, ordinal_[i]);
    std::erase_if(read_.kept,
                  [&](const KeptLine& k) { return read_.runs[k.run].spoilt_line != 0; });
    // What a spoilt run journaled is not trusted.
    std::erase_if(read_.recent,
                  [&](const RecentChange& c) { return read_.runs[c.run].spoilt_line != 0; });
  }

 private:
  const std::optional<std::string>& full_;
  std::size_t recent_;
  std::optional<std::int64_t> since_;
  JournalRead& read_;
  std::vector<bool> in_share_;            // of each run: its change lines are kept
  std::vector<std::uint64_t> unwritten_;  // of the commit line being read
  CommittedLines committed_;
  // Of each recent change, which change of its run it is.
  std::deque<std::size_t> ordinal_;
};

// Reads the runs from `from` on (the whole journal from 0).
Status read_from(Host& host, const std::string& path, const std::optional<std::string>& full,
                 JournalRead& read, RecentShare recent, std::uint64_t from,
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

SharedText::SharedText(std::string_view text, const SharedText& like)
    : text_(like.str() == text ? like.text_ : std::make_shared<const std::string>(text)) {}

const std::string& SharedText::str() const {
  static const std::string kNone;
  return text_ ? *text_ : kNone;
}

JournalRun started_run(const JournalLineView& start, const JournalRun* before) {
  static const JournalRun kNone;
  const JournalRun& like = before ? *before : kNone;
  JournalRun run;
  run.id = start.run;
  run.started = start.time;
  const StartFields fields = start_fields(start);
  run.kind = fields.kind;
  run.undoes = fields.undoes;
  run.undoes_cut_short = fields.undoes_cut_short;
  run.users = SharedText(fields.users, like.users);
  run.users_inf = SharedText(fields.users_inf, like.users_inf);
  run.users_id = fields.users_id;
  run.escapes = fields.escapes;
  return run;
}

Status read_journal(Host& host, const std::string& path, const std::optional<std::string>& full,
                    JournalRead& read, RecentShare recent, std::uint64_t from) {
  JournalScanEnd scanned;
  return read_from(host, path, full, read, recent, from, scanned);
}

Status read_journal_end(Host& host, const std::string& path, const std::optional<std::string>& full,
                        JournalRead& read, RecentShare recent, const ShareFound& found) {
  std::uint64_t size = 0;
  {
    std::unique_ptr<File> file;
    if (Status s = open_journal(host, path, file); !s.is_ok()) return s;
    if (Status s = file_size(*file, host.shown(path), size); !s.is_ok()) return s;
  }
  // Its runs only first, of a little of its end; then further back each
  // time, by as much as the share found says is left (twice as far at
  // least), in full; a little end that holds all is read again in full.
  for (std::uint64_t back = kFirstEnd;;) {
    const std::uint64_t from = size > back ? size - back : 0;
    const bool probe = back == kFirstEnd;
    JournalScanEnd scanned;
    if (Status s = read_from(host, path, probe ? std::nullopt : full, read,
                             probe ? RecentShare{} : recent, from, scanned);
        !s.is_ok()) {
      return s;
    }
    const double share = scanned.earlier_run ? 0 : found(read);
    if (from != 0 && share < 1) {
      const double times = share > 0 ? std::max(1.1 / share, 2.0) : 2.0;
      back = static_cast<std::uint64_t>(static_cast<double>(back) * times);
      continue;
    }
    if (probe && (full || recent.count != 0)) {
      if (Status s = read_from(host, path, full, read, recent, from, scanned); !s.is_ok()) return s;
    }
    if (from == 0) return Status::ok();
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

void CommittedLines::grow(std::size_t run) {
  if (run >= changes_.size()) {
    changes_.resize(run + 1, 0);
    through_.resize(run + 1, 0);
  }
}

std::size_t CommittedLines::change(std::size_t run) {
  grow(run);
  return changes_[run]++;
}

void CommittedLines::unwritten(std::size_t run, std::uint64_t position) {
  grow(run);
  const std::uint64_t ordinal = through_[run] + position;
  // A position past the run's change lines (one that would wrap among them)
  // names no change of its batch.
  if (position < changes_[run] && ordinal < changes_[run]) {
    unwritten_.insert({run, static_cast<std::size_t>(ordinal)});
  }
}

void CommittedLines::committed(std::size_t run) {
  grow(run);
  through_[run] = changes_[run];
}

bool CommittedLines::is_committed(std::size_t run, std::size_t ordinal) const {
  return run < through_.size() && ordinal < through_[run] && !unwritten_.count({run, ordinal});
}

void ChangesAt::add(std::uint64_t at) {
  const std::uint64_t step = at - last_;
  if (steps_.size() % kEvery == 0) {
    every_.push_back(at);
  } else if (step >= kFar) {
    far_[steps_.size()] = at;
  }
  steps_.push_back(step >= kFar ? kFar : static_cast<std::uint32_t>(step));
  last_ = at;
}

void ChangesAt::commit(const std::vector<std::uint64_t>& unwritten) {
  // The batch: the lines since the last commit (a line left unwritten by an
  // earlier one stays so, and does not end the batch).
  std::size_t first = batch_start_;
  for (std::size_t i = first; i < steps_.size(); ++i) {
    const std::uint64_t position = i - first;
    if (std::find(unwritten.begin(), unwritten.end(), position) == unwritten.end()) {
      steps_[i] |= kCommitted;
    }
  }
  batch_start_ = steps_.size();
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
  if (JournalLineView line; decode_journal_line(text, line)) change = decode_change(line, escapes);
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
  std::unordered_map<std::string_view, std::size_t> latest_undo;  // of a run, among those seen
  for (std::size_t i = read.runs.size(); i-- > 0;) {
    const JournalRun& r = read.runs[i];
    if (auto it = latest_undo.find(r.id); it != latest_undo.end()) undone[i] = !undone[it->second];
    if (r.kind == RunKind::kUndo && r.ended && r.changes > 0 && r.spoilt_line == 0) {
      latest_undo.emplace(r.undoes, i);
      if (!r.undoes_cut_short.empty()) latest_undo.emplace(r.undoes_cut_short, i);
    }
  }
  return undone;
}

}  // namespace orvane
