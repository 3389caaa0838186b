/*
 * Finds journaled level changes whose USERS record holds the old level again. The journal is
 * walked from its newest change back, so a record is judged once, by the last change line that
 * touches it, and that line is compared with the record as it stands now. With no journal the
 * result is empty.
 */
#include "commands/written_back.h"

#include <array>
#include <set>

#include "board/user_name.h"
#include "journal/journal_reader.h"

namespace orvane {

Status find_written_back(HostPaths& paths, const BoardPaths& board, const std::string& journal,
                         UserFiles& files, std::vector<WrittenBack>& found) {
  found.clear();
  Host& host = paths.host();
  if (journal.empty() || !host.exists(journal)) return Status::ok();
  JournalRead read;
  if (Status s = read_journal(host, journal, std::nullopt, read, kWrittenBackLines); !s.is_ok()) {
    return s;
  }
  const std::string users = host.shown(paths.host_path(board.users_path, PathOrigin::kBoard));
  const std::vector<bool> undone = undone_runs(read);
  std::set<std::uint64_t> later;  // records a later change line touches
  std::array<std::uint8_t, kUsersRecordSize> record;
  for (auto it = read.recent.rbegin(); it != read.recent.rend(); ++it) {
    const JournalChange& c = it->change;
    // Marked before the tests below: a newest change that is undone or uncommitted must still hide
    // the older ones, whose bytes it may have replaced.
    if (!later.insert(c.users_record).second) continue;
    const JournalRun& run = read.runs[it->run];
    if (run.kind == "undo" || undone[it->run] || run.users != users || !it->committed) continue;
    const FieldWrite* level = nullptr;
    for (const FieldWrite& w : c.writes) {
      if (w.field == UserField::kSecurityLevel && w.before[0] != w.after[0]) level = &w;
    }
    // Records count from 1, so record n ends at byte n * kUsersRecordSize; one the file no longer
    // holds whole is passed over.
    if (!level || c.users_record * kUsersRecordSize > files.users_size) continue;
    if (Status s =
            read_exact(*files.users, "USERS", (c.users_record - 1) * kUsersRecordSize, record);
        !s.is_ok()) {
      return s;
    }
    const std::string name_now(without_padding(as_text(std::span(record).first(kPaddedNameSize))));
    if (!c.by_alias && !same_user_name(name_now, c.name)) continue;  // another user's now
    if (record[kUsersSecurityOffset] != level->before[0]) continue;
    if ((record[kUsersFlagsOffset] & kUsersDirtyFlag) != 0) continue;
    found.push_back({run.id, run.started, c, name_now, level->before[0], level->after[0]});
  }
  return Status::ok();
}

}  // namespace orvane
