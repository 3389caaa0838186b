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
                         UserFiles& files, std::vector<WrittenBack>& found, std::int64_t since) {
  found.clear();
  Host& host = paths.host();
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
  // Each run's changes of a record, as one: every field's bytes before the
  // run's first change of it, and after its last; kept apart only for a
  // record the run changed more than once.
  using Key = std::pair<std::size_t, std::uint64_t>;   // run, USERS record
  std::vector<std::pair<Key, std::size_t>> by_record;  // committed changes, into read.recent
  by_record.reserve(read.recent.size());
  for (std::size_t i = 0; i < read.recent.size(); ++i) {
    const RecentChange& rc = read.recent[i];
    if (rc.committed) by_record.push_back({{rc.run, rc.change.users_record}, i});
  }
  std::sort(by_record.begin(), by_record.end());
  std::map<Key, JournalChange> merged;
  for (auto one = by_record.begin(); one != by_record.end();) {
    auto next =
        std::find_if(one, by_record.end(), [&](const auto& k) { return k.first != one->first; });
    if (next - one > 1) {
      JournalChange& whole =
          merged.emplace(one->first, read.recent[one->second].change).first->second;
      for (auto it = one + 1; it != next; ++it) {
        const JournalChange& change = read.recent[it->second].change;
        whole.level = change.level;
        for (const FieldWrite& w : change.writes) {
          auto same = std::find_if(
              whole.writes.begin(), whole.writes.end(),
              [&](const FieldWrite& x) { return x.field == w.field && x.offset == w.offset; });
          if (same == whole.writes.end()) {
            whole.writes.push_back(w);
          } else {
            same->after = w.after;
          }
        }
      }
    }
    one = next;
  }
  // The run's first change of a record.
  const auto first = [&](const Key& key) -> const JournalChange& {
    const auto it =
        std::lower_bound(by_record.begin(), by_record.end(), std::pair(key, std::size_t{0}));
    return read.recent[it->second].change;
  };
  // The kept lines: of a run's change of a record, the run that judged it.
  std::map<std::pair<std::string, std::uint64_t>, const KeptLine*> kept;
  for (const KeptLine& k : read.kept)
    kept.emplace(std::pair(k.of, k.users_record), &k);

  // The last change of each record, as it stands now.
  struct Seen {
    const JournalRun* run;
    const JournalChange* change;
    bool cut_short;
    std::array<std::uint8_t, kUsersRecordSize> record;
    SessionsSince sessions;
  };
  std::vector<Seen> seen;
  std::set<std::uint64_t> later;  // records a later change line touches
  bool went_back = false;         // some record's session fields went back in time
  for (auto it = read.recent.rbegin(); it != read.recent.rend(); ++it) {
    const std::uint64_t number = it->change.users_record;
    const JournalRun& run = read.runs[it->run];
    if (later.count(number) || run.users != users) continue;
    if (number * kUsersRecordSize > files.users_size) continue;
    // A line whose batch did not commit may not have been written: it is
    // not a later change, and the change it would repeat is still found;
    // but a reapply cut short there is finished by the next
    // (a reapply's lines, or a run's own that apply again: block 0).
    const bool cut_short = !it->committed;
    const bool reapplies = run.kind == "reapply" || (run.kind == "run" && it->change.block == 0);
    if (cut_short && (!reapplies || run.ended)) continue;
    if (!cut_short) later.insert(number);
    if (run.kind == "undo" || undone[it->run]) continue;
    const auto whole = merged.find({it->run, number});
    const JournalChange& c = cut_short               ? it->change
                             : whole != merged.end() ? whole->second
                                                     : first({it->run, number});
    Seen one{&run, &c, cut_short, {}, SessionsSince::kNone};
    if (Status s = read_exact(*files.users, "USERS", (number - 1) * kUsersRecordSize, one.record);
        !s.is_ok()) {
      return s;
    }
    const std::string_view name_now =
        without_padding(as_text(std::span(one.record).first(kPaddedNameSize)));
    // The record must hold the user it held: a change by alias names him
    // only by the name journaled with it.
    const std::optional<std::string> holder = c.holder_name();
    if (!holder || !same_user_name(name_now, *holder)) continue;  // another user's now
    if (cut_short) {
      // A reapply cut short is found while a USERS field still holds its
      // bytes before, or some of them; then it is the record's last change.
      const bool before_left = std::ranges::any_of(c.writes, [&](const FieldWrite& w) {
        if (w.file() != UserFile::kUsers || w.field == UserField::kFlags) return false;
        return !std::ranges::equal(
            std::span(one.record)
                .subspan(w.offset - (number - 1) * kUsersRecordSize, w.before.size()),
            w.after);
      });
      if (!before_left) continue;
      later.insert(number);
    }
    // Whether a session of the board wrote the record since: its times
    // on grew. Without the marks (an earlier version's line) it cannot
    // be told, and only the sysop says.
    one.sessions =
        c.session ? sessions_since(*c.session, session_mark(one.record)) : SessionsSince::kNone;
    went_back = went_back || (!cut_short && one.sessions == SessionsSince::kEarlier);
    seen.push_back(one);
  }

  for (const Seen& one : seen) {
    const JournalRun& run = *one.run;
    const JournalChange& c = *one.change;
    const std::uint64_t number = c.users_record;
    const std::span<const std::uint8_t> record(one.record);
    const std::string name_now(without_padding(as_text(record.first(kPaddedNameSize))));
    const FieldWrite* level = nullptr;
    bool conference_back = false;  // a last conference the change moved is back as it was
    for (const FieldWrite& w : c.writes) {
      if (w.field == UserField::kSecurityLevel && w.before[0] != w.after[0]) level = &w;
      if (w.file() != UserFile::kUsers || w.field == UserField::kFlags) continue;
      const auto now = record.subspan(w.offset - (number - 1) * kUsersRecordSize, w.before.size());
      const bool conference =
          w.field == UserField::kLastConference || w.field == UserField::kLastConferenceWide;
      conference_back = conference_back || (conference && !std::ranges::equal(w.before, w.after) &&
                                            std::ranges::equal(now, w.before));
    }
    if (!level) continue;
    const std::uint8_t level_now = record[kUsersSecurityOffset];
    const auto judged = kept.find({run.id, number});
    const KeptLine* judgment = judged == kept.end() ? nullptr : judged->second;
    WrittenBackBy by = WrittenBackBy::kCutShort;
    bool by_file = false;
    if (!one.cut_short) {
      const bool back = level_now == level->before[0];
      // Another file at USERS's path than the run wrote, or a record gone
      // back in time: the file was restored from a copy.
      const bool restored_file =
          went_back || (!run.users_id.empty() && !users_id.empty() && run.users_id != users_id);
      if (one.sessions == SessionsSince::kEarlier || (restored_file && back) ||
          (judgment && judgment->as == KeptAs::kRestored && level_now != level->after[0])) {
        by = WrittenBackBy::kRestored;
        by_file = one.sessions != SessionsSince::kEarlier;
      } else if (one.sessions == SessionsSince::kLater && back) {
        by = judgment ? WrittenBackBy::kKept : WrittenBackBy::kSession;
      } else if (one.sessions == SessionsSince::kLater && level_now != level->after[0]) {
        by = judgment ? WrittenBackBy::kKept : WrittenBackBy::kOverSession;
      } else if (one.sessions == SessionsSince::kNone && back) {
        by = conference_back && !judgment ? WrittenBackBy::kStaleCopy : WrittenBackBy::kNotSession;
      } else if (run.kind == "run" && c.block == 0 && level_now == level->after[0]) {
        by = WrittenBackBy::kReapplied;
      } else {
        continue;
      }
    }
    const std::optional<std::int64_t> started = utc_seconds_of(run.started);
    if (!started || *started < since) continue;
    found.push_back({run.id, run.started, c, name_now, level->before[0], level->after[0], level_now,
                     by, judgment ? read.runs[judgment->run].id : "", by_file});
  }
  return Status::ok();
}

}  // namespace orvane
