#include "journal/written_back.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "board/user_name.h"
#include "journal/journal.h"
#include "journal/journal_reader.h"

namespace orvane {

namespace {

// Of the last change of a record that holds the user it held, where it is
// and what the sessions did: whether any record went back in time
// decides, for every one, whether the file was restored.
struct Seen {
  std::size_t recent;  // into read.recent
  bool cut_short;
  SessionsSince sessions;
  std::uint8_t level_before;
  std::uint8_t level_after;
  std::uint8_t level_now;
  bool conference_back;  // a last conference the change moved is back as it was
};

// The changes of the last day's runs that a program wrote back since, in
// named steps: the day's lines read, each record's last change seen, and
// each judged.
class Finder {
 public:
  Finder(HostPaths& paths, const BoardPaths& board, UserFiles& files)
      : host_(paths.host()),
        files_(files),
        users_(journal_text(paths.host_path(board.users_path, PathOrigin::kBoard))),
        since_(host_.utc_seconds() - kWrittenBackWindowSeconds) {}

  Status find(const std::string& journal, std::vector<WrittenBack>& found);

 private:
  Status read_day(const std::string& journal);
  // Each run's changes of a record, as one: every field's bytes before the
  // run's first change of it, and after its last.
  void group_by_record();
  // The change `rc` stands for: a cut-short line itself, else its run's
  // changes of the record as one. nullopt when a line is not one orvane
  // writes.
  Status change_of(const RecentChange& rc, bool cut_short, std::optional<JournalChange>& whole);
  Status decoded(const RecentChange& rc, std::optional<JournalChange>& change) {
    std::size_t line = 0;
    return lines_.read(rc.at, change, line);
  }
  Status read_record(std::uint64_t number) {
    record_at_ = *users_record_offset(files_, number);
    return read_user_bytes(files_, UserFile::kUsers, record_at_, record_);
  }
  // What a USERS field of the change holds in the record read; nothing for
  // one that does not lie in it.
  std::span<const std::uint8_t> now_of(const FieldWrite& w) const {
    if (w.offset < record_at_ || w.offset - record_at_ + w.before.size() > record_.size()) {
      return {};
    }
    return std::span(record_).subspan(w.offset - record_at_, w.before.size());
  }
  std::string name_now() const {
    return std::string(without_padding(as_text(std::span(record_).first(kPaddedNameSize))));
  }
  // The last change of each record that holds the user it held, newest first.
  Status last_changes(std::vector<Seen>& seen);
  // Who wrote the change `one` over, as far as the bytes tell; nullopt when
  // nobody did. `by_file`: a restore told by the whole file.
  std::optional<WrittenBackBy> who_wrote_back(const Seen& one, const KeptLine* judgment,
                                              bool& by_file) const;

  Host& host_;
  UserFiles& files_;
  const std::string users_;  // USERS's host path, as the journal writes it
  const std::int64_t since_;
  std::string users_id_;  // which file USERS is now; "" when that cannot be told
  JournalRead read_;
  std::vector<bool> undone_;
  ChangeLines lines_;
  using Key = std::pair<std::size_t, std::uint64_t>;    // run, USERS record
  std::vector<std::pair<Key, std::size_t>> by_record_;  // committed changes, into read_.recent
  // The kept lines: of a run's change of a record, the run that judged it.
  std::map<std::pair<std::string, std::uint64_t>, const KeptLine*> kept_;
  bool went_back_ = false;  // some record's session fields went back in time
  std::array<std::uint8_t, kUsersRecordSize> record_ = {};
  std::uint64_t record_at_ = 0;  // where the record read lies in USERS
};

Status Finder::read_day(const std::string& journal) {
  // The journal's end, back to the first run that started before `since`:
  // every change line of the runs since, however many.
  const std::int64_t since = since_;
  const auto enough = [since](const JournalRead& r) {
    // Of the time since `since`, how much the runs read span: a day of a
    // timer's runs is read at the second try.
    if (r.runs.empty()) return 0.0;
    const std::optional<std::int64_t> first = utc_seconds_of(r.runs.front().started);
    const std::optional<std::int64_t> last = utc_seconds_of(r.runs.back().started);
    if (first && *first < since) return 1.0;
    if (first && last && *last > *first && *last > since) {
      return static_cast<double>(*last - *first) / static_cast<double>(*last - since);
    }
    return 0.0;
  };
  if (Status s = read_journal_end(host_, journal, std::nullopt, read_,
                                  {std::numeric_limits<std::size_t>::max(), since}, enough);
      !s.is_ok()) {
    return s;
  }
  if (files_.users) {
    const IdResult id = files_.users->id();
    if (id.error != 0) return io_failure("reading the identity of", "USERS", id.error);
    if (id.id) users_id_ = file_id_text(*id.id);
  }
  undone_ = undone_runs(read_);
  for (const KeptLine& k : read_.kept)
    kept_.emplace(std::pair(k.of, k.users_record), &k);
  // The change lines are read again where their fields are needed.
  return lines_.open(host_, journal);
}

void Finder::group_by_record() {
  by_record_.reserve(read_.recent.size());
  for (std::size_t i = 0; i < read_.recent.size(); ++i) {
    const RecentChange& rc = read_.recent[i];
    if (rc.committed) by_record_.push_back({{rc.run, rc.users_record}, i});
  }
  std::sort(by_record_.begin(), by_record_.end());
}

Status Finder::change_of(const RecentChange& rc, bool cut_short,
                         std::optional<JournalChange>& whole) {
  if (cut_short) return decoded(rc, whole);
  const Key key(rc.run, rc.users_record);
  auto one = std::lower_bound(by_record_.begin(), by_record_.end(), std::pair(key, std::size_t{0}));
  if (Status s = decoded(read_.recent[one->second], whole); !s.is_ok() || !whole) return s;
  for (++one; one != by_record_.end() && one->first == key; ++one) {
    std::optional<JournalChange> change;
    if (Status s = decoded(read_.recent[one->second], change); !s.is_ok()) return s;
    if (!change) {
      whole.reset();
      return Status::ok();
    }
    whole->level = change->level;
    for (const FieldWrite& w : change->writes) {
      auto same = std::find_if(
          whole->writes.begin(), whole->writes.end(),
          [&](const FieldWrite& x) { return x.field == w.field && x.offset == w.offset; });
      if (same == whole->writes.end()) {
        whole->writes.push_back(w);
      } else {
        same->after = w.after;
      }
    }
  }
  return Status::ok();
}

Status Finder::last_changes(std::vector<Seen>& seen) {
  std::set<std::uint64_t> later;  // records a later change line touches
  for (std::size_t i = read_.recent.size(); i-- > 0;) {
    const RecentChange& rc = read_.recent[i];
    const std::uint64_t number = rc.users_record;
    const JournalRun& run = read_.runs[rc.run];
    if (later.count(number) || run.users != users_) continue;
    if (!users_record_offset(files_, number)) continue;
    // A line whose batch did not commit may not have been written: it is
    // not a later change, and the change it would repeat is still found;
    // but a reapply cut short there is finished by the next
    // (a reapply's lines, or a run's own that apply again: block 0).
    const bool cut_short = !rc.committed;
    const bool reapplies =
        run.kind == RunKind::kReapply || (run.kind == RunKind::kRun && rc.of_the_journal());
    if (cut_short && (!reapplies || run.ended)) continue;
    if (!cut_short) later.insert(number);
    if (run.kind == RunKind::kUndo || undone_[rc.run]) continue;
    std::optional<JournalChange> c;
    if (Status s = change_of(rc, cut_short, c); !s.is_ok()) return s;
    if (!c) continue;
    if (Status s = read_record(number); !s.is_ok()) return s;
    // The record must hold the user it held: a change by alias names him
    // only by the name journaled with it.
    const std::optional<std::string> holder = c->holder_name();
    if (!holder || !same_user_name(name_now(), *holder)) continue;  // another user's now
    if (cut_short) {
      // A reapply cut short is found while a USERS field still holds its
      // bytes before, or some of them; then it is the record's last change.
      const bool before_left = std::ranges::any_of(c->writes, [&](const FieldWrite& w) {
        if (w.file() != UserFile::kUsers || w.field == UserField::kFlags) return false;
        return !std::ranges::equal(now_of(w), w.after);
      });
      if (!before_left) continue;
      later.insert(number);
    }
    // Whether a session of the board wrote the record since: its times
    // on grew. Without the marks (an earlier version's line) it cannot
    // be told, and only the sysop says.
    const SessionsSince sessions =
        c->session ? sessions_since(*c->session, session_mark(record_)) : SessionsSince::kNone;
    went_back_ = went_back_ || (!cut_short && sessions == SessionsSince::kEarlier);
    const std::optional<std::int64_t> started = utc_seconds_of(run.started);
    if (!started || *started < since_) continue;
    const FieldWrite* level = nullptr;
    bool conference_back = false;
    for (const FieldWrite& w : c->writes) {
      if (w.field == UserField::kSecurityLevel && w.before[0] != w.after[0]) level = &w;
      if (w.field != UserField::kLastConference && w.field != UserField::kLastConferenceWide) {
        continue;
      }
      conference_back = conference_back || (!std::ranges::equal(w.before, w.after) &&
                                            std::ranges::equal(now_of(w), w.before));
    }
    if (!level) continue;
    seen.push_back({i, cut_short, sessions, level->before[0], level->after[0],
                    record_[kUsersSecurityOffset], conference_back});
  }
  return Status::ok();
}

std::optional<WrittenBackBy> Finder::who_wrote_back(const Seen& one, const KeptLine* judgment,
                                                    bool& by_file) const {
  by_file = false;
  if (one.cut_short) return WrittenBackBy::kCutShort;
  const RecentChange& rc = read_.recent[one.recent];
  const JournalRun& run = read_.runs[rc.run];
  const std::uint8_t level_now = one.level_now;
  const bool back = level_now == one.level_before;
  // Another file at USERS's path than the run wrote, or a record gone
  // back in time: the file was restored from a copy.
  const bool restored_file =
      went_back_ || (!run.users_id.empty() && !users_id_.empty() && run.users_id != users_id_);
  if (one.sessions == SessionsSince::kEarlier || (restored_file && level_now != one.level_after) ||
      (judgment && judgment->as == KeptAs::kRestored && level_now != one.level_after)) {
    by_file = one.sessions != SessionsSince::kEarlier;
    return WrittenBackBy::kRestored;
  }
  if (one.sessions == SessionsSince::kLater && back) {
    return judgment ? WrittenBackBy::kKept : WrittenBackBy::kSession;
  }
  if (one.sessions == SessionsSince::kLater && level_now != one.level_after) {
    return judgment ? WrittenBackBy::kKept : WrittenBackBy::kOverSession;
  }
  if (one.sessions == SessionsSince::kNone && back) {
    return one.conference_back && !judgment ? WrittenBackBy::kStaleCopy
                                            : WrittenBackBy::kNotSession;
  }
  if (run.kind == RunKind::kRun && rc.of_the_journal() && level_now == one.level_after) {
    return WrittenBackBy::kReapplied;
  }
  return std::nullopt;
}

Status Finder::find(const std::string& journal, std::vector<WrittenBack>& found) {
  if (Status s = read_day(journal); !s.is_ok()) return s;
  group_by_record();
  std::vector<Seen> seen;
  if (Status s = last_changes(seen); !s.is_ok()) return s;
  for (const Seen& one : seen) {
    const RecentChange& rc = read_.recent[one.recent];
    const JournalRun& run = read_.runs[rc.run];
    const auto judged = kept_.find({run.id, rc.users_record});
    const KeptLine* judgment = judged == kept_.end() ? nullptr : judged->second;
    bool by_file = false;
    const std::optional<WrittenBackBy> by = who_wrote_back(one, judgment, by_file);
    if (!by) continue;
    // Found: its change and the record's name, read again.
    std::optional<JournalChange> whole;
    if (Status s = change_of(rc, one.cut_short, whole); !s.is_ok()) return s;
    if (!whole) continue;
    if (Status s = read_record(rc.users_record); !s.is_ok()) return s;
    found.push_back({run.id, run.started, std::move(*whole), name_now(), one.level_before,
                     one.level_after, one.level_now, *by,
                     judgment ? read_.runs[judgment->run].id : "", by_file});
  }
  return Status::ok();
}

}  // namespace

Status find_written_back(HostPaths& paths, const BoardPaths& board, const std::string& journal,
                         UserFiles& files, std::vector<WrittenBack>& found) {
  found.clear();
  if (journal.empty() || !paths.host().exists(journal)) return Status::ok();
  return Finder(paths, board, files).find(journal, found);
}

}  // namespace orvane
