#include "run/reapplier.h"

#include <algorithm>
#include <array>
#include <vector>

#include "board/bytes.h"
#include "board/user_name.h"
#include "run/judge.h"

namespace orvane {

Status Reapplier::plan(const JournalChange& c, ReapplyAs as, ReapplyPlan& out) {
  out = ReapplyPlan{};
  auto leave = [&](const std::string& why) {
    out.left = why;
    return Status::ok();
  };
  const std::optional<std::uint64_t> users_offset = users_record_offset(files_, c.users_record);
  if (!users_offset) return leave("the record lies outside USERS now");
  PlannedChange p;
  p.undo_name = c.name;
  p.by_alias = c.by_alias;
  p.landing.users_record = c.users_record;
  p.landing.users_offset = *users_offset;
  p.landing.inf_record = c.inf_record;
  // The record as it is now, planned bytes laid over, and the user's alias,
  // for the guard.
  RecordBytes read;
  const RecordCheck now = check_user_records(files_, static_cast<std::uint16_t>(c.users_record),
                                             c.name, &batch_, &read);
  if (!now.status.is_ok()) return now.status;
  const std::array<std::uint8_t, kUsersRecordSize>& users = read.users;
  std::array<std::uint8_t, kPaddedNameSize> inf = {};
  for (const FieldWrite& w : c.writes) {
    if (w.file() != UserFile::kUsersInf) continue;
    // Only a whole record of USERS.INF as it is now.
    if (!is_inf_record_start(files_, w.offset)) {
      return leave("USERS.INF record " + std::to_string(c.inf_record) +
                   " is not where the run found it");
    }
    p.landing.inf_offset = w.offset;
    if (Status s = read_user_bytes(files_, UserFile::kUsersInf, w.offset, inf, &batch_);
        !s.is_ok()) {
      return s;
    }
  }
  const std::string name_now(without_padding(as_text(std::span(users).first(kPaddedNameSize))));
  // The record holds the user it held when the change was made: by alias,
  // only the journaled name tells who that was.
  const std::optional<std::string> holder = c.holder_name();
  if (!holder) return leave("the journal does not say whose record it was");
  if (!same_user_name(name_now, *holder)) return leave("USERS holds another user now");

  std::vector<FieldWrite> writes;
  const std::uint8_t level_now = users[kUsersSecurityOffset];
  std::uint8_t level = level_now;
  bool changed_since = false;
  for (const FieldWrite& w : c.writes) {
    if (w.field == UserField::kFlags) continue;  // the dirty flag is set below
    const std::span<const std::uint8_t> now =
        w.file() == UserFile::kUsersInf ? std::span<const std::uint8_t>(inf)
                                        : std::span<const std::uint8_t>(users).subspan(
                                              w.offset - p.landing.users_offset, w.after.size());
    if (std::equal(now.begin(), now.end(), w.after.begin())) continue;  // holds the run's
    bool mix = true;
    for (std::size_t i = 0; i < now.size(); ++i)
      mix = mix && (now[i] == w.before[i] || now[i] == w.after[i]);
    const bool counts_as_before =
        std::equal(now.begin(), now.end(), w.before.begin()) || (as == ReapplyAs::kTorn && mix) ||
        (as == ReapplyAs::kOverwritten && w.field == UserField::kSecurityLevel);
    if (!counts_as_before) {
      changed_since = true;  // the sysop's own doing, or another run's
      continue;
    }
    writes.push_back({w.field, w.offset, FieldBytes(now), w.after});
    if (w.field == UserField::kSecurityLevel) level = w.after[0];
  }
  out.level_now = level_now;
  out.level = level;
  if (writes.empty()) return changed_since ? leave("it was changed since the run") : Status::ok();

  // The guard every write asks, with every name the user is known by.
  Judgement j;
  j.target = now.target;
  WhoIsOnOnce who(paths_, board_, who_);
  if (Status s =
          guard_write({name_now, c.name, level}, who, {board_.sysop_level, allow_sysop_level_}, j);
      !s.is_ok()) {
    return s;
  }
  if (j.verdict != Verdict::kApply) {
    if (j.verdict == Verdict::kOnline) out.node = j.node;
    return leave(guard_clause(j, allowing_));
  }
  add_dirty_flag(writes, p.landing.users_offset, users[kUsersFlagsOffset]);
  p.level = level;
  p.holder = name_now;
  p.session = session_mark(users);
  batch_.add(std::move(p), writes);
  out.planned = true;
  return Status::ok();
}

}  // namespace orvane
