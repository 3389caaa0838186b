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

Status find_written_back(HostPaths& paths, const BoardPaths& board, const std::string& journal,
                         UserFiles& files, std::vector<WrittenBack>& found) {
  found.clear();
  Host& host = paths.host();
  const std::int64_t since = host.utc_seconds() - kWrittenBackWindowSeconds;
  if (journal.empty() || !host.exists(journal)) return Status::ok();
  // The journal's end, back to the first run that started before `since`:
  // every change line of the runs since, however many.
  JournalRead read;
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
  if (Status s = read_journal_end(host, journal, std::nullopt, read,
                                  {std::numeric_limits<std::size_t>::max(), since}, enough);
      !s.is_ok()) {
    return s;
  }
  const std::string users = journal_text(paths.host_path(board.users_path, PathOrigin::kBoard));
  std::string users_id;  // which file USERS is now; "" when that cannot be told
  if (files.users) {
    const IdResult id = files.users->id();
    if (id.error != 0) return io_failure("reading the identity of", "USERS", id.error);
    if (id.id) users_id = file_id_text(*id.id);
  }
  const std::vector<bool> undone = undone_runs(read);
  // The change lines are read again where their fields are needed.
  ChangeLines lines;
  if (Status s = lines.open(host, journal); !s.is_ok()) return s;
  const auto decoded = [&](const RecentChange& rc, std::optional<JournalChange>& change) {
    std::size_t line = 0;
    return lines.read(rc.at, change, line);
  };
  // Each run's changes of a record, as one: every field's bytes before the
  // run's first change of it, and after its last.
  using Key = std::pair<std::size_t, std::uint64_t>;   // run, USERS record
  std::vector<std::pair<Key, std::size_t>> by_record;  // committed changes, into read.recent
  by_record.reserve(read.recent.size());
  for (std::size_t i = 0; i < read.recent.size(); ++i) {
    const RecentChange& rc = read.recent[i];
    if (rc.committed) by_record.push_back({{rc.run, rc.users_record}, i});
  }
  std::sort(by_record.begin(), by_record.end());
  // The change `rc` stands for: a cut-short line itself, else its run's
  // changes of the record as one. nullopt when a line is not one orvane
  // writes.
  const auto change_of = [&](const RecentChange& rc, bool cut_short,
                             std::optional<JournalChange>& whole) -> Status {
    if (cut_short) return decoded(rc, whole);
    const Key key(rc.run, rc.users_record);
    auto one = std::lower_bound(by_record.begin(), by_record.end(), std::pair(key, std::size_t{0}));
    if (Status s = decoded(read.recent[one->second], whole); !s.is_ok() || !whole) return s;
    for (++one; one != by_record.end() && one->first == key; ++one) {
      std::optional<JournalChange> change;
      if (Status s = decoded(read.recent[one->second], change); !s.is_ok()) return s;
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
  };
  // The kept lines: of a run's change of a record, the run that judged it.
  std::map<std::pair<std::string, std::uint64_t>, const KeptLine*> kept;
  for (const KeptLine& k : read.kept)
    kept.emplace(std::pair(k.of, k.users_record), &k);

  // The last change of each record that holds the user it held, first
  // only where it is and what the sessions did: whether any record went
  // back in time decides, for every one, whether the file was restored.
  struct Seen {
    std::size_t recent;  // into read.recent
    bool cut_short;
    SessionsSince sessions;
    std::uint8_t level_before;
    std::uint8_t level_after;
    std::uint8_t level_now;
    bool conference_back;  // a last conference the change moved is back as it was
  };
  std::vector<Seen> seen;
  std::set<std::uint64_t> later;  // records a later change line touches
  bool went_back = false;         // some record's session fields went back in time
  std::array<std::uint8_t, kUsersRecordSize> record;
  std::uint64_t record_at = 0;  // where the record read lies in USERS
  const auto read_record = [&](std::uint64_t number) {
    record_at = *users_record_offset(files, number);
    return read_user_bytes(files, UserFile::kUsers, record_at, record);
  };
  // What a USERS field of the change holds in the record read; nothing for
  // one that does not lie in it.
  const auto now_of = [&](const FieldWrite& w) -> std::span<const std::uint8_t> {
    if (w.offset < record_at || w.offset - record_at + w.before.size() > record.size()) return {};
    return std::span(record).subspan(w.offset - record_at, w.before.size());
  };
  for (std::size_t i = read.recent.size(); i-- > 0;) {
    const RecentChange& rc = read.recent[i];
    const std::uint64_t number = rc.users_record;
    const JournalRun& run = read.runs[rc.run];
    if (later.count(number) || run.users != users) continue;
    if (!users_record_offset(files, number)) continue;
    // A line whose batch did not commit may not have been written: it is
    // not a later change, and the change it would repeat is still found;
    // but a reapply cut short there is finished by the next
    // (a reapply's lines, or a run's own that apply again: block 0).
    const bool cut_short = !rc.committed;
    const bool reapplies =
        run.kind == RunKind::kReapply || (run.kind == RunKind::kRun && rc.block == 0);
    if (cut_short && (!reapplies || run.ended)) continue;
    if (!cut_short) later.insert(number);
    if (run.kind == RunKind::kUndo || undone[rc.run]) continue;
    std::optional<JournalChange> c;
    if (Status s = change_of(rc, cut_short, c); !s.is_ok()) return s;
    if (!c) continue;
    if (Status s = read_record(number); !s.is_ok()) return s;
    const std::string_view name_now =
        without_padding(as_text(std::span(record).first(kPaddedNameSize)));
    // The record must hold the user it held: a change by alias names him
    // only by the name journaled with it.
    const std::optional<std::string> holder = c->holder_name();
    if (!holder || !same_user_name(name_now, *holder)) continue;  // another user's now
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
        c->session ? sessions_since(*c->session, session_mark(record)) : SessionsSince::kNone;
    went_back = went_back || (!cut_short && sessions == SessionsSince::kEarlier);
    const std::optional<std::int64_t> started = utc_seconds_of(run.started);
    if (!started || *started < since) continue;
    const FieldWrite* level = nullptr;
    bool conference_back = false;
    for (const FieldWrite& w : c->writes) {
      if (w.field == UserField::kSecurityLevel && w.before[0] != w.after[0]) level = &w;
      if (w.field != UserField::kLastConference && w.field != UserField::kLastConferenceWide) {
        continue;
      }
      const std::span<const std::uint8_t> now = now_of(w);
      conference_back = conference_back || (!std::ranges::equal(w.before, w.after) &&
                                            std::ranges::equal(now, w.before));
    }
    if (!level) continue;
    seen.push_back({i, cut_short, sessions, level->before[0], level->after[0],
                    record[kUsersSecurityOffset], conference_back});
  }

  for (const Seen& one : seen) {
    const RecentChange& rc = read.recent[one.recent];
    const JournalRun& run = read.runs[rc.run];
    const std::uint64_t number = rc.users_record;
    const std::uint8_t level_now = one.level_now;
    const auto judged = kept.find({run.id, number});
    const KeptLine* judgment = judged == kept.end() ? nullptr : judged->second;
    WrittenBackBy by = WrittenBackBy::kCutShort;
    bool by_file = false;
    if (!one.cut_short) {
      const bool back = level_now == one.level_before;
      // Another file at USERS's path than the run wrote, or a record gone
      // back in time: the file was restored from a copy.
      const bool restored_file =
          went_back || (!run.users_id.empty() && !users_id.empty() && run.users_id != users_id);
      if (one.sessions == SessionsSince::kEarlier ||
          (restored_file && level_now != one.level_after) ||
          (judgment && judgment->as == KeptAs::kRestored && level_now != one.level_after)) {
        by = WrittenBackBy::kRestored;
        by_file = one.sessions != SessionsSince::kEarlier;
      } else if (one.sessions == SessionsSince::kLater && back) {
        by = judgment ? WrittenBackBy::kKept : WrittenBackBy::kSession;
      } else if (one.sessions == SessionsSince::kLater && level_now != one.level_after) {
        by = judgment ? WrittenBackBy::kKept : WrittenBackBy::kOverSession;
      } else if (one.sessions == SessionsSince::kNone && back) {
        by = one.conference_back && !judgment ? WrittenBackBy::kStaleCopy
                                              : WrittenBackBy::kNotSession;
      } else if (run.kind == RunKind::kRun && rc.block == 0 && level_now == one.level_after) {
        by = WrittenBackBy::kReapplied;
      } else {
        continue;
      }
    }
    // Found: its change and the record's name, read again.
    std::optional<JournalChange> whole;
    if (Status s = change_of(rc, one.cut_short, whole); !s.is_ok()) return s;
    if (!whole) continue;
    if (Status s = read_record(number); !s.is_ok()) return s;
    const std::string name_now(without_padding(as_text(std::span(record).first(kPaddedNameSize))));
    found.push_back({run.id, run.started, std::move(*whole), name_now, one.level_before,
                     one.level_after, level_now, by, judgment ? read.runs[judgment->run].id : "",
                     by_file});
  }
  return Status::ok();
}

}  // namespace orvane
