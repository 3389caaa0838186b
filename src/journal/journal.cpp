/*
 * Writes the run's journal lines and sees to it that they are on disk when a caller relies on
 * them. start, changes and kept put the start line ahead of the run's first line, and started_
 * turns true only once that has been written and synced. committed merely queues its line in
 * waiting_, and the next write carries it out. The file is opened at the first write, so a run
 * with nothing to record does not touch it. Callers must wait for changes to succeed before they
 * write the batch into the user files.
 */
#include "journal/journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#ifndef ORVANE_VERSION
// Stands in for a build that defines no version; the value goes into the start line.
#define ORVANE_VERSION "0"
#endif

namespace orvane {
namespace {

// The most journal text a run holds before it writes it.
constexpr std::size_t kWriteSize = 64 * 1024;

}  // namespace

std::string file_id_text(const FileId& id) {
  return std::to_string(id.device) + ":" + std::to_string(id.inode);
}

std::string utc_text(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  struct std::tm tm = {};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<std::int64_t> utc_seconds_of(std::string_view text) {
  struct std::tm tm = {};
  // The form has exactly 20 characters. strptime alone would also take shorter numbers, such as a
  // month of one digit.
  if (text.size() != 20) return std::nullopt;
  const std::string copy(text);
  const char* end = ::strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC, where mktime would shift them by the local time zone.
  return static_cast<std::int64_t>(::timegm(&tm));
}

// label_ is made from path_ and not from the parameter, which has been moved from by then; this
// relies on path_ being declared before label_.
Journal::Journal(Host& host, std::optional<std::string> path, RunStart start)
    : host_(host),
      path_(std::move(path)),
      label_(path_ ? host.shown(*path_) : ""),
      start_(std::move(start)) {
  // The run's id: when it started, and which process it was.
  std::string time = utc_text(host_.utc_seconds());
  std::string id;
  for (char c : time) {
    // Keeps the digits and turns the T into a dash: 2026-12-22T11:05:12Z and process 4321 give
    // 20261222-110512-4321.
    if (c >= '0' && c <= '9') id += c;
    if (id.size() == 8 && c == 'T') id += '-';
  }
  run_ = id + "-" + std::to_string(host_.process_id());
}

JournalLine Journal::line(std::string_view event) const {
  JournalLine line;
  line.time = utc_text(host_.utc_seconds());
  line.run = run_;
  line.event = std::string(event);
  return line;
}

Status Journal::append(const std::string& text) {
  if (Status s = write(text); !s.is_ok()) return s;
  return sync_file(*file_, label_);
}

// Needs a path. The callers make sure of it by testing enabled(), or started_, which cannot be
// true without one. Success here does not mean durable; that takes the sync in append.
Status Journal::write(const std::string& text) {
  if (!file_) {
    OpenResult opened = host_.open_append(*path_, kJournalMode);
    if (!opened.file) {
      return io_failure("opening", label_, opened);
    }
    file_ = std::move(opened.file);
    if (Status s = file_size(*file_, label_, end_); !s.is_ok()) return s;
    if (end_ > 0) {
      // A crash may have cut the last line short: it ends here, so that it
      // stays one torn line and does not run into this run's first.
      std::array<std::uint8_t, 1> last = {};
      if (Status s = read_exact(*file_, label_, end_ - 1, last); !s.is_ok()) return s;
      // The newline goes in front of the queue, so it lands before any line already waiting there.
      if (last[0] != '\n') waiting_.insert(0, "\n");
    }
  }
  const std::string all = waiting_ + text;
  waiting_.clear();
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(all.data()), all.size());
  // The file is open to append: the offset only says where the lines land
  // when no other process appends meanwhile.
  if (Status s = write_exact(*file_, label_, end_, bytes); !s.is_ok()) return s;
  end_ += bytes.size();
  return Status::ok();
}

// Only builds the text; the caller sets started_ once it is written. Values that are not known are
// left out instead of written empty, and users_id appears only if users_file was called before
// this.
std::string Journal::start_text() const {
  using namespace start_key;
  JournalLine start = line(kStartEvent);
  start.fields = {{std::string(kKind), std::string(run_kind_word(start_.kind))}};
  const auto add = [&](std::string_view key, std::string value) {
    start.fields.emplace_back(std::string(key), std::move(value));
  };
  if (!start_.undoes.empty()) add(kUndoes, start_.undoes);
  if (!start_.undoes_cut_short.empty()) add(kUndoesCutShort, start_.undoes_cut_short);
  add(kVersion, ORVANE_VERSION);
  add(kEscapes, std::string(kEscapesBackslash));
  add(kDat, journal_text(start_.dat));
  if (!start_.dat_host.empty()) add(kDatHost, journal_text(start_.dat_host));
  if (!start_.belmarq.empty()) add(kBelmarq, journal_text(start_.belmarq));
  add(kUsers, journal_text(start_.users));
  if (!start_.users_id.empty()) add(kUsersId, start_.users_id);
  add(kUsersInf, journal_text(start_.users_inf));
  add(kIndex, journal_text(start_.index));
  add(kList, journal_text(start_.list));
  return encode_journal_line(start);
}

Status Journal::start() {
  if (!enabled() || started_) return Status::ok();
  if (Status s = append(start_text()); !s.is_ok()) return s;
  started_ = true;
  return Status::ok();
}

// Builds one change at a time, in order from 0, which gives each its position for the unwritten
// list of committed. The whole batch shares one time. On failure started_ is not set.
Status Journal::changes(std::size_t count,
                        const std::function<JournalChange(std::size_t)>& change_at) {
  if (!enabled() || count == 0) return Status::ok();
  std::string text = started_ ? "" : start_text();
  const std::string time = utc_text(host_.utc_seconds());
  for (std::size_t i = 0; i < count; ++i) {
    const JournalChange c = change_at(i);
    JournalLineWriter line(text, time, run_, kChangeEvent);
    encode_change(c, journal_text(c.name), line);
    line.end();
    // A large batch goes out in pieces, so that its text stays small.
    if (text.size() >= kWriteSize) {
      // No sync here: the one in the closing append covers the pieces written before it, so a
      // batch costs a single sync.
      if (Status s = write(text); !s.is_ok()) return s;
      text.clear();
    }
  }
  // Runs even when the last piece has just emptied text, because the sync is still owed.
  if (Status s = append(text); !s.is_ok()) return s;
  started_ = true;
  return Status::ok();
}

// Does no writing and so cannot fail. Until a later write succeeds the line exists in memory only,
// and a run that dies before then leaves its batch without a commit line.
void Journal::committed(std::size_t changes, const std::vector<std::size_t>& unwritten) {
  if (!started_) return;
  JournalLine commit = line(kCommitEvent);
  commit.fields = {{std::string(commit_key::kChanges), std::to_string(changes)}};
  for (const std::size_t at : unwritten)
    commit.fields.emplace_back(std::string(commit_key::kUnwritten), std::to_string(at));
  waiting_ += encode_journal_line(commit);
}

// May be the run's first line, so like changes it brings the start line along, in the same write.
Status Journal::kept(const KeptJudgment& judgment) {
  if (!enabled()) return Status::ok();
  std::string text = started_ ? "" : start_text();
  JournalLine kept = line(kKeptEvent);
  kept.fields = {{std::string(kept_key::kOf), judgment.of},
                 {std::string(kept_key::kUsersRecord), std::to_string(judgment.users_record)},
                 {std::string(kept_key::kLevel), std::to_string(judgment.level)},
                 {std::string(kept_key::kBy), std::string(kept_as_word(judgment.as))}};
  text += encode_journal_line(kept);
  if (Status s = append(text); !s.is_ok()) return s;
  started_ = true;
  return Status::ok();
}

Status Journal::end(const std::vector<std::pair<std::string, std::string>>& counts) {
  if (!started_) return Status::ok();
  JournalLine end = line(kEndEvent);
  end.fields = counts;
  // Also carries out a commit line still waiting, which makes this the last chance for the final
  // batch's.
  return append(encode_journal_line(end));
}

}  // namespace orvane
