#include "run/reapplier.h"

#include <algorithm>
#include <array>
#include <vector>

#include "board/bytes.h"
#include "board/user_name.h"
#include "run/field_plan.h"
#include "run/judge.h"

namespace orvane {

Status Reapplier::plan(const JournalChange& c, ReapplyAs as, ReapplyPlan& out) {
  out = ReapplyPlan{};
  RecordNow now;
  if (Status s = read_record_now(files_, batch_, c, now, out.left); !s.is_ok()) return s;
  if (!out.left.empty()) return Status::ok();
  const auto leave = [&](const std::string& why) {
    out.left = why;
    return Status::ok();
  };
  // The record holds the user it held when the change was made: by alias,
  // only the journaled name tells who that was.
  const std::optional<std::string> holder = c.holder_name();
  if (!holder) return leave("the journal does not say whose record it was");
  if (!same_user_name(now.name_now, *holder)) return leave("USERS holds another user now");

  std::vector<FieldWrite> writes;
  const std::uint8_t level_now = now.bytes.users[kUsersSecurityOffset];
  std::uint8_t level = level_now;
  bool changed_since = false;
  for (const FieldWrite& w : c.writes) {
    if (w.field == UserField::kFlags) continue;  // the dirty flag is set below
    const std::span<const std::uint8_t> bytes = now.of(w);
    const FieldNow holds = field_now(w, bytes, FieldRunWay::kWriteAgain, as == ReapplyAs::kTorn);
    if (holds == FieldNow::kAlready) continue;  // holds the run's
    // A session of the board wrote the level over: any level counts as
    // the one before.
    const bool overwritten = as == ReapplyAs::kOverwritten && w.field == UserField::kSecurityLevel;
    if (holds == FieldNow::kOther && !overwritten) {
      changed_since = true;  // the sysop's own doing, or another run's
      continue;
    }
    writes.push_back({w.field, w.offset, FieldBytes(bytes), w.after});
    if (w.field == UserField::kSecurityLevel) level = w.after[0];
  }
  out.level_now = level_now;
  out.level = level;
  if (writes.empty()) return changed_since ? leave("it was changed since the run") : Status::ok();

  // The guard every write asks, with every name the user is known by.
  if (Status s = guard_field_write({paths_, board_, who_, allow_sysop_level_, allowing_}, now,
                                   now.name_now, c.name, level, out.left, out.node);
      !s.is_ok() || !out.left.empty()) {
    return s;
  }
  PlannedChange p;
  p.journal_name = c.name;
  p.by_alias = c.by_alias;
  p.landing = now.landing;
  add_dirty_flag(writes, p.landing.users_offset, now.bytes.users[kUsersFlagsOffset]);
  p.level = level;
  p.holder = now.name_now;
  p.session = session_mark(now.bytes.users);
  batch_.add(std::move(p), writes);
  out.planned = true;
  return Status::ok();
}

}  // namespace orvane
