#include "run/judge.h"

#include "board/user_name.h"

namespace orvane {

SysopLine sysop_line(const UserTarget& target, std::uint8_t level, unsigned sysop_level) {
  if (target.users_record == 1 || target.security_now >= sysop_level) {
    return SysopLine::kSysopRecord;
  }
  if (level >= sysop_level) return SysopLine::kSysopLevel;
  return SysopLine::kNone;
}

Judgement judge_change(const ChangeRecord& record, const std::set<std::string>& held,
                       ChangeSources& sources, const JudgeRules& rules, RecordBytes* bytes) {
  const std::string_view name = record.name_text();
  Judgement j;
  j.level = record.security_level;
  auto verdict = [&](Verdict v) {
    j.verdict = v;
    return j;
  };
  if (held.count(user_name_key(name))) return verdict(Verdict::kHeld);

  IndexLookup looked_up = sources.look_up(name);
  j.match = looked_up.match;
  j.status = looked_up.status;
  if (!j.status.is_ok()) return j;
  if (j.match.oversized_entries != 0) return verdict(Verdict::kIndexTooLarge);
  if (j.match.number == 0) return verdict(Verdict::kNotFound);

  UserFiles* files = nullptr;
  j.status = sources.user_files(files);
  if (!j.status.is_ok()) return j;
  RecordCheck check = check_user_records(*files, j.match.number, name, sources.planned(), bytes);
  j.status = check.status;
  j.target = check.target;
  j.refusal = check.refusal;
  if (!j.status.is_ok()) return j;
  if (j.refusal != Refusal::kNone) return verdict(Verdict::kRefused);

  // BEL.USE is written from callers' sessions: no change of it crosses the
  // sysop's line unless the sysop says so.
  if (!rules.allow_sysop_level) {
    j.sysop = sysop_line(j.target, record.security_level, rules.sysop_level);
    if (j.sysop != SysopLine::kNone) return verdict(Verdict::kSysopLine);
  }

  const NodeStatus* nodes = nullptr;
  j.status = sources.nodes(nodes);
  if (!j.status.is_ok()) return j;
  j.node = nodes ? nodes->node_of(name, j.target.users_record, j.target.alias) : 0;
  if (j.node != 0) return verdict(Verdict::kOnline);
  return verdict(Verdict::kApply);
}

std::string verdict_message(const Judgement& j) {
  constexpr const char* kNext = ", Continuing with next user.\n";
  switch (j.verdict) {
    case Verdict::kApply:
      return "";
    case Verdict::kHeld:
      return std::string("\nAn earlier change of this user is still pending") + kNext;
    case Verdict::kIndexTooLarge:
      return "\n" + j.match.file + " holds " + std::to_string(j.match.oversized_entries) +
             " entries, more than any board's" + kNext;
    case Verdict::kNotFound:
      return std::string("\nRecord not found in PCBNDX File") + kNext;
    case Verdict::kRefused:
      return refusal_message(j.refusal, j.target);
    case Verdict::kSysopLine:
      if (j.sysop == SysopLine::kSysopRecord) {
        return "\nRecord " + std::to_string(j.target.users_record) +
               " of the USERS file holds the sysop's rights" + kNext;
      }
      return "\nLevel " + std::to_string(j.level) +
             " is the sysop level or above (PCBoard.DAT line 8)" + kNext;
    case Verdict::kOnline:
      return "\nUser is online at node " + std::to_string(j.node) + kNext;
  }
  return "";
}

}  // namespace orvane
