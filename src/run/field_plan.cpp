/*
 * Compares a journaled change with the user files as they stand and puts its write to the guard.
 * read_record_now fills a RecordNow, of() cuts one field's bytes out of it for field_now to
 * classify, and guard_field_write judges the same RecordNow. A reason not to write comes back as
 * text in `left` under an ok Status; a failed Status means that a read failed.
 */
#include "run/field_plan.h"

#include <algorithm>

#include "board/bytes.h"
#include "board/user_name.h"
#include "run/judge.h"

namespace orvane {

// The order of the tests settles a tie: where before and after are equal, a field that holds them
// is kAlready.
FieldNow field_now(const FieldWrite& w, std::span<const std::uint8_t> now, FieldRunWay way,
                   bool may_be_torn) {
  const FieldBytes& to = way == FieldRunWay::kPutBack ? w.before : w.after;
  const FieldBytes& from = way == FieldRunWay::kPutBack ? w.after : w.before;
  if (std::ranges::equal(now, std::span<const std::uint8_t>(to))) return FieldNow::kAlready;
  if (std::ranges::equal(now, std::span<const std::uint8_t>(from))) return FieldNow::kFrom;
  // With 10 20 before and 30 40 after, a field of 10 40 is torn, while 10 50 is kOther. The sizes
  // must agree first, because the loop indexes all three by the length of `now`.
  if (may_be_torn && now.size() == to.size() && now.size() == from.size()) {
    bool mix = true;
    for (std::size_t i = 0; i < now.size(); ++i)
      mix = mix && (now[i] == to[i] || now[i] == from[i]);
    if (mix) return FieldNow::kTorn;
  }
  return FieldNow::kOther;
}

std::span<const std::uint8_t> RecordNow::of(const FieldWrite& w) const {
  if (w.file() == UserFile::kUsersInf) return std::span(bytes.inf_name).first(w.before.size());
  // The first test keeps the subtraction from going below zero. In a record of 400 bytes at offset
  // 800, a 2-byte field at 1198 still fits; one at 1199 gives an empty span.
  if (w.offset < landing.users_offset ||
      w.offset - landing.users_offset + w.before.size() > bytes.users.size()) {
    return {};
  }
  return std::span(bytes.users).subspan(w.offset - landing.users_offset, w.before.size());
}

Status read_record_now(UserFiles& files, const PlannedBytes& planned, const JournalChange& c,
                       RecordNow& now, std::string& left) {
  now = RecordNow{};
  left.clear();
  const std::optional<std::uint64_t> users_offset = users_record_offset(files, c.users_record);
  if (!users_offset) {
    left = "the record lies outside USERS now";
    return Status::ok();
  }
  // Where the USERS.INF record lies now: the run's line must name the
  // same place, a whole record of the file as it is now.
  const std::optional<std::uint64_t> inf_offset = inf_record_offset(files, c.inf_record);
  const bool writes_inf = std::ranges::any_of(
      c.writes, [](const FieldWrite& w) { return w.file() == UserFile::kUsersInf; });
  for (const FieldWrite& w : c.writes) {
    // A USERS.INF field must start exactly at its record, since the name is read from that offset.
    if (w.file() == UserFile::kUsersInf && (!inf_offset || w.offset != *inf_offset)) {
      left = "USERS.INF record " + std::to_string(c.inf_record) + " is not where the run found it";
      return Status::ok();
    }
  }
  // The 0 for a missing USERS.INF record gets this far only when no field of the change writes to
  // that file.
  now.landing = {c.users_record, *users_offset, c.inf_record, inf_offset.value_or(0)};
  // One check reads the USERS record and what a decision needs of it.
  RecordBytes checked;
  const RecordCheck check = check_user_records(files, static_cast<std::uint16_t>(c.users_record),
                                               c.name, &planned, &checked);
  if (!check.status.is_ok()) return check.status;
  now.target = check.target;
  now.bytes.users = checked.users;
  if (writes_inf) {
    // `inf_offset` has a value here: the loop above has already left a change that writes
    // USERS.INF without one.
    if (Status s =
            read_user_bytes(files, UserFile::kUsersInf, *inf_offset, now.bytes.inf_name, &planned);
        !s.is_ok()) {
      return s;
    }
  }
  now.name_now =
      std::string(without_padding(as_text(std::span(now.bytes.users).first(kPaddedNameSize))));
  return Status::ok();
}

Status guard_field_write(const FieldGuard& guard, const RecordNow& now, std::string_view name,
                         std::string_view also, std::uint8_t level, std::string& left,
                         unsigned& node) {
  // guard_write takes only the target from the judgement. `who` keeps its reading in guard.who, so
  // later calls sharing that optional do not read again.
  Judgement j;
  j.target = now.target;
  WhoIsOnOnce who(guard.paths, guard.board, guard.who);
  if (Status s = guard_write({name, also, level}, who,
                             {guard.board.sysop_level, guard.allow_sysop_level}, j);
      !s.is_ok()) {
    return s;
  }
  // `node` is set for kOnline alone; for kLoggingIn the number appears only in the text of `left`.
  if (j.verdict == Verdict::kOnline) node = j.node;
  if (j.verdict != Verdict::kApply) left = guard_clause(j, guard.allowing);
  return Status::ok();
}

}  // namespace orvane
