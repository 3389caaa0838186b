#include "journal/written_back.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "board/user_name.h"
#include "journal/journal.h"
#include "journal/journal_reader.h"

namespace orvane {

Status find_written_back(HostPaths& paths, const BoardPaths& board, const std::string& journal,
                         UserFiles& files, std::vector<WrittenBack>& found,
                         std::optional<std::int64_t> since) {
  found.clear();
  Host& host = paths.host();
  if (journal.empty() || !host.exists(journal)) return Status::ok();
  // The journal's end, back to the newest kWrittenBackLines change lines,
  // or to a run that started before `since`.
  JournalRead read;
  const auto enough = [since](const JournalRead& r) {
    std::size_t changes = 0;
    for (const JournalRun& run : r.runs)
      changes += run.changes;
    // Of the time since `since`, how much the runs read span: a day of a
    // timer's runs is read at the second try, not by its count of changes.
    double of_time = 0;
    if (since && !r.runs.empty()) {
      const std::optional<std::int64_t> first = utc_seconds_of(r.runs.front().started);
      const std::optional<std::int64_t> last = utc_seconds_of(r.runs.back().started);
      if (first && *first < *since) return 1.0;
      if (first && last && *last > *first) {
        of_time = static_cast<double>(*last - *first) / static_cast<double>(*last - *since);
      }
    }
    return std::max(of_time, static_cast<double>(changes) / kWrittenBackLines);
  };
  if (Status s = read_journal_end(host, journal, std::nullopt, read, kWrittenBackLines, enough);
      !s.is_ok()) {
    return s;
  }
  const std::string users = journal_text(paths.host_path(board.users_path, PathOrigin::kBoard));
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
  std::set<std::uint64_t> later;  // records a later change line touches
  std::array<std::uint8_t, kUsersRecordSize> record;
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
    if (since) {
      const std::optional<std::int64_t> started = utc_seconds_of(run.started);
      if (!started || *started < *since) continue;
    }
    const auto whole = merged.find({it->run, number});
    const JournalChange& c = cut_short               ? it->change
                             : whole != merged.end() ? whole->second
                                                     : first({it->run, number});
    if (Status s = read_exact(*files.users, "USERS", (number - 1) * kUsersRecordSize, record);
        !s.is_ok()) {
      return s;
    }
    const std::string name_now(without_padding(as_text(std::span(record).first(kPaddedNameSize))));
    // The record must hold the user it held: a change by alias names him
    // only by the name journaled with it.
    const std::optional<std::string> holder = c.holder_name();
    if (!holder || !same_user_name(name_now, *holder)) continue;  // another user's now
    const FieldWrite* level = nullptr;
    bool before_left = false;  // a USERS field still holds its bytes before, or some of them
    for (const FieldWrite& w : c.writes) {
      if (w.field == UserField::kSecurityLevel && w.before[0] != w.after[0]) level = &w;
      if (w.file() != UserFile::kUsers || w.field == UserField::kFlags) continue;
      const auto now =
          std::span(record).subspan(w.offset - (number - 1) * kUsersRecordSize, w.before.size());
      before_left = before_left || !std::ranges::equal(now, w.after);
    }
    if (!level) continue;
    const std::uint8_t level_now = record[kUsersSecurityOffset];
    WrittenBackBy by = WrittenBackBy::kCutShort;
    if (cut_short) {
      if (!before_left) continue;
      later.insert(number);
    } else {
      // Whether a session of the board wrote the record since: its times
      // on grew. Without the marks (an earlier version's line) it cannot
      // be told, and only the sysop says.
      const SessionsSince sessions =
          c.session ? sessions_since(*c.session, session_mark(record)) : SessionsSince::kNone;
      const bool back = level_now == level->before[0];
      if (sessions == SessionsSince::kEarlier) {
        by = WrittenBackBy::kRestored;
      } else if (sessions == SessionsSince::kLater && back) {
        by = WrittenBackBy::kSession;
      } else if (sessions == SessionsSince::kLater && level_now != level->after[0]) {
        by = WrittenBackBy::kOverSession;
      } else if (sessions == SessionsSince::kNone && back) {
        by = WrittenBackBy::kNotSession;
      } else if (run.kind == "run" && it->change.block == 0 && level_now == level->after[0]) {
        by = WrittenBackBy::kReapplied;
      } else {
        continue;
      }
    }
    found.push_back(
        {run.id, run.started, c, name_now, level->before[0], level->after[0], level_now, by});
  }
  return Status::ok();
}

}  // namespace orvane
