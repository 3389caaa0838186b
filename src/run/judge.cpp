/*
 * Decides whether a change may be written to a user's record, and words the reason when it may
 * not. judge_change goes from the name to the index entries, from those to the one record that
 * holds the user, and ends in guard_write, which can also be called directly with a target already
 * filled in. The first question that stands in the way ends the decision, so what later ones would
 * set keeps its default. Look at the status before the verdict: after a failed read the verdict
 * still says kApply.
 */
#include "run/judge.h"

#include <cctype>

#include <algorithm>
#include <span>
#include <vector>

#include "board/user_name.h"
#include "config/board_config.h"

namespace orvane {

// The record is tested before the level, so taking rights away is caught as well as giving them.
// With a line of 100, a user at 100 going to 10 is kSysopRecord, one at 20 going to 110 is
// kSysopLevel, and one at 20 going to 99 is kNone. Without a line, even record 1 gives
// kUnreadable.
SysopLine sysop_line(const UserTarget& target, std::uint8_t level, std::optional<unsigned> line) {
  if (!line) return SysopLine::kUnreadable;
  const unsigned sysop_level = *line;
  if (target.users_record == 1 || target.security_now >= sysop_level) {
    return SysopLine::kSysopRecord;
  }
  if (level >= sysop_level) return SysopLine::kSysopLevel;
  return SysopLine::kNone;
}

Judgement judge_change(const ChangeRecord& record, const UserSet& held, ChangeSources& sources,
                       const JudgeRules& rules, RecordBytes* bytes) {
  const std::string_view name = record.name_text();
  Judgement j;
  j.level = record.security_level;
  // Returns a copy of `j` as it stands, so whatever the reason's text needs must be stored in `j`
  // before this is called.
  auto verdict = [&](Verdict v) {
    j.verdict = v;
    return j;
  };
  // Asked before any file is looked at. It keeps one user's changes in order: a later one must not
  // land while an earlier one is still pending.
  if (held.has(name)) return verdict(Verdict::kHeld);

  IndexLookup looked_up = sources.look_up(name);
  j.match = looked_up.match;
  j.status = looked_up.status;
  if (!j.status.is_ok()) return j;
  if (j.match.oversized_entries != 0) return verdict(Verdict::kIndexTooLarge);
  // An entry numbered 0 leads to no record: the numbers 0, 0 end in kNotFound, while 0, 7 make 7
  // the first entry.
  const auto deleted = [](std::uint16_t n) { return n == 0; };
  const auto first_entry =
      std::find_if_not(j.match.numbers.begin(), j.match.numbers.end(), deleted);
  if (first_entry == j.match.numbers.end()) return verdict(Verdict::kNotFound);

  UserFiles* files = nullptr;
  j.status = sources.user_files(files);
  if (!j.status.is_ok()) return j;
  // The user's record, among the distinct records the entries lead to:
  // the one that holds the name, else the one whose alias it is; none, and
  // the first entry's is told why not.
  std::vector<std::uint16_t> candidates;
  // Without the test for duplicates, two entries for one record would be checked as two holders.
  // In a USERS file of 500 records, the numbers 7, 7, 900 leave 7 as the single candidate.
  for (std::uint16_t n : j.match.numbers) {
    if (users_record_offset(*files, n) &&
        std::find(candidates.begin(), candidates.end(), n) == candidates.end()) {
      candidates.push_back(n);
    }
  }
  // How a record holds the user, as a check of it reads.
  enum class Holds { kNot, kByName, kByAlias };
  // A refusal over USERS.INF still counts as held by name, because the USERS record did match;
  // that refusal is told later as kRefused. The answer means something only when the check's
  // status is ok.
  auto holds = [&](const RecordCheck& c) {
    if (c.refusal != Refusal::kOutsideUsers && c.refusal != Refusal::kOtherUserInUsers) {
      return Holds::kByName;
    }
    return !c.target.alias.empty() && same_user_name(c.target.alias, name) ? Holds::kByAlias
                                                                           : Holds::kNot;
  };
  // Stays the choice when no candidate holds the user, so that the check made of it supplies the
  // refusal to tell.
  std::uint16_t chosen = *first_entry;
  RecordCheck check;
  if (candidates.size() == 1) {
    chosen = candidates.front();
    check = check_user_records(*files, chosen, name, sources.planned(), bytes);
    if (check.status.is_ok() && holds(check) == Holds::kByAlias) j.by_alias = true;
  } else {
    NameHolders holders;
    for (std::uint16_t n : candidates) {
      // `bytes` is not passed here, since the record is not chosen yet; the check of the chosen
      // one below fills it.
      const RecordCheck c = check_user_records(*files, n, name, sources.planned());
      if ((j.status = c.status, !j.status.is_ok())) return j;
      const Holds h = holds(c);
      if (h != Holds::kNot) holders.add(n, h == Holds::kByName);
    }
    if (holders.shared()) {
      j.records[0] = holders.holders()[0];
      j.records[1] = holders.holders()[1];
      return verdict(Verdict::kTwoHold);
    }
    if (!holders.holders().empty()) chosen = holders.holders().front();
    j.by_alias = holders.by_alias();
    check = check_user_records(*files, chosen, name, sources.planned(), bytes);
  }
  // A change by alias is checked against the name its record holds.
  if (check.status.is_ok() && j.by_alias) {
    // The first check refused this record for holding another name. For a change to FOX whose
    // record is named WOLF with the alias FOX, the second check asks for WOLF, and its result
    // replaces that refusal.
    j.alias_holder = check.target.name_now;
    check = check_user_records(*files, chosen, j.alias_holder, sources.planned(), bytes);
  }
  // For a change by alias this is a view into `j`, so alias_holder must stay untouched until
  // guard_write returns.
  const std::string_view holder = j.by_alias ? std::string_view(j.alias_holder) : name;
  j.status = check.status;
  j.target = check.target;
  j.refusal = check.refusal;
  if (!j.status.is_ok()) return j;
  if (j.refusal != Refusal::kNone) return verdict(Verdict::kRefused);

  // BEL.USE is written from callers' sessions: no change of it crosses the
  // sysop's line unless the sysop says so.
  j.status = guard_write({holder, {}, record.security_level}, sources, rules, j);
  return j;
}

// A failed read keeps nothing, so the next ask tries again. After a good one, the pointer handed
// out leads into the caller's optional and holds only while that is neither reset nor assigned.
Status WhoIsOnOnce::who_is_on(const WhoIsOn*& who) {
  if (!kept_) {
    WhoIsOnRead read = read_who_is_on(paths_, board_);
    if (!read.status.is_ok()) return read.status;
    kept_ = std::move(read.who);
  }
  who = &*kept_;
  return Status::ok();
}

Status guard_write(const GuardAsk& ask, WhoIsOnSource& sources, const JudgeRules& rules,
                   Judgement& j) {
  j.verdict = Verdict::kApply;
  j.level = ask.level;
  if (!rules.allow_sysop_level) {
    j.sysop = sysop_line(j.target, ask.level, rules.sysop_level);
    if (j.sysop != SysopLine::kNone) {
      j.verdict = Verdict::kSysopLine;
      return Status::ok();
    }
  }
  const WhoIsOn* who = nullptr;
  if (Status s = sources.who_is_on(who); !s.is_ok()) return s;
  // A source may answer ok with no one to ask; the verdict then stays kApply.
  if (!who) return Status::ok();
  const std::string_view names[] = {ask.name, ask.also};
  const std::size_t count = ask.also.empty() || ask.also == ask.name ? 1 : 2;
  // The names are tried before the question of a caller logging in, so a user seen on a node is
  // told as kOnline. For each name the nodes come first, and the caller file is asked only when
  // they do not show him.
  for (const std::string_view name : std::span(names).first(count)) {
    j.node = who->nodes.node_of(name, j.target.users_record, j.target.alias);
    if (j.node == 0) {
      j.node = caller_node(who->callers, j.target.users_record, name, j.target.alias);
      j.by_caller_file = j.node != 0;
    }
    if (j.node != 0) {
      j.verdict = Verdict::kOnline;
      return Status::ok();
    }
  }
  // A node that holds a record whose user it does not show yet may hold
  // this one: no record is written until the caller is known.
  if ((j.node = who->nodes.logging_in_node()) != 0) j.verdict = Verdict::kLoggingIn;
  return Status::ok();
}

std::string refusal_reason(Refusal refusal, const UserTarget& target) {
  switch (refusal) {
    case Refusal::kNone:
      break;
    case Refusal::kOutsideUsers:
      return "Record " + std::to_string(target.users_record) + " is outside the USERS file";
    case Refusal::kOtherUserInUsers:
      return "Record " + std::to_string(target.users_record) +
             " of the USERS file holds another user";
    case Refusal::kOutsideUsersInf:
      return "Record " + std::to_string(target.inf_record) + " is outside the USERS.INF file";
    case Refusal::kOtherUserInInf:
      return "Record " + std::to_string(target.inf_record) +
             " of the USERS.INF file holds another user";
  }
  return "";
}

std::string verdict_reason(const Judgement& j) {
  switch (j.verdict) {
    case Verdict::kApply:
      return "";
    case Verdict::kHeld:
      return "An earlier change of this user is still pending";
    case Verdict::kIndexTooLarge:
      return j.match.file + " holds " + std::to_string(j.match.oversized_entries) +
             " entries, more than any board's";
    case Verdict::kNotFound:
      return "Record not found in PCBNDX File";
    case Verdict::kTwoHold:
      return "USERS records " + std::to_string(j.records[0]) + " and " +
             std::to_string(j.records[1]) + " both hold this name";
    case Verdict::kRefused:
      return refusal_reason(j.refusal, j.target);
    case Verdict::kSysopLine:
      // The last text below serves kSysopLevel by elimination, so any further SysopLine value
      // needs its own test ahead of it.
      if (j.sysop == SysopLine::kUnreadable) {
        return "PCBoard.DAT line 8 (the sysop level) cannot be read";
      }
      if (j.sysop == SysopLine::kSysopRecord) {
        return "Record " + std::to_string(j.target.users_record) +
               " of the USERS file holds the sysop's rights";
      }
      return "Level " + std::to_string(j.level) +
             " is the sysop level or above (PCBoard.DAT line 8)";
    case Verdict::kOnline:
      return "User is online at node " + std::to_string(j.node);
    case Verdict::kLoggingIn:
      return "A caller is logging in at node " + std::to_string(j.node);
  }
  return "";
}

std::string guard_clause(const Judgement& j, std::string_view allowing) {
  std::string clause = verdict_reason(j);
  if (clause.empty()) return clause;
  // In lower case but a name that starts it (PCBoard.DAT).
  if (clause.size() < 2 || !std::isupper(static_cast<unsigned char>(clause[1]))) {
    // The second letter tells a word from a name in capitals: "Level 110" becomes "level 110" and
    // "A caller" becomes "a caller", but "PCBoard.DAT" keeps its P. The casts are needed because
    // these functions are undefined for a negative char.
    clause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(clause[0])));
  }
  // With `allowing` as "puts it back", the clause ends in "; --allow-sysop-level puts it back".
  if (j.verdict == Verdict::kSysopLine && j.sysop != SysopLine::kUnreadable && !allowing.empty()) {
    clause.append("; --allow-sysop-level ").append(allowing);
  }
  return clause;
}

std::string sysop_line_advice() {
  return "check it in Belmarq, and run with --allow-sysop-level to apply it";
}

std::string crashed_node_advice(const std::string& node_status, const std::string& node) {
  return "if that node crashed, clear it with USERNET " + node_status + " " + node +
         " Z or in the node monitor";
}

namespace {

// A reason as the walk's console tells it, on a line of its own.
std::string console_line(const std::string& reason) {
  // An empty reason must give an empty string, or a change that applies would print a line with
  // nothing but the tail.
  return reason.empty() ? "" : "\n" + reason + ", Continuing with next user.\n";
}

}  // namespace

std::string refusal_message(Refusal refusal, const UserTarget& target) {
  return console_line(refusal_reason(refusal, target));
}

std::string verdict_message(const Judgement& j) {
  return console_line(verdict_reason(j));
}

}  // namespace orvane
