// The decision on a pending change: whether a run applies it, and if not,
// why. A run, a dry run and --check all ask this one function, and each
// turns its verdict into text of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "board/change_record.h"
#include "board/user_files.h"
#include "board/user_index.h"
#include "board/who_is_on.h"
#include "host/status.h"

namespace orvane {

// What becomes of a pending change, in the order the questions are asked.
enum class Verdict {
  kApply,          // it lands on `target`
  kHeld,           // an earlier change of its user is left pending in this run
  kIndexTooLarge,  // its index file is too large to be a board's
  kNotFound,       // no index entry leads to a user
  kTwoHold,        // two records hold the name (`records`), or its alias
  kRefused,        // the records the index leads to do not hold the user (`refusal`)
  kSysopLine,      // it would give or take the sysop's rights (`sysop`)
  kOnline,         // its user is on a node (`node`)
  kLoggingIn,      // a caller is logging in at `node`: whose record the node holds is not known
};

// Which side of the sysop's line a change crosses.
enum class SysopLine {
  kNone,
  kSysopRecord,  // its user's record is the sysop's: record 1, or at the sysop level or above
  kSysopLevel,   // the level it gives is the sysop level or above
  kUnreadable,   // the sysop level (PCBoard.DAT line 8) cannot be read
};

// Who is on, for the guard of a write: read when it is first asked.
class WhoIsOnSource {
 public:
  virtual ~WhoIsOnSource() = default;
  // Who is on which node; fails when that cannot be read.
  virtual Status who_is_on(const WhoIsOn*& who) = 0;
};

// Who is on as the board's files tell it, read at the first ask into
// `kept`, which a caller may share between its writers.
class WhoIsOnOnce : public WhoIsOnSource {
 public:
  WhoIsOnOnce(HostPaths& paths, const BoardPaths& board, std::optional<WhoIsOn>& kept)
      : paths_(paths), board_(board), kept_(kept) {}
  Status who_is_on(const WhoIsOn*& who) override;

 private:
  HostPaths& paths_;
  const BoardPaths& board_;
  std::optional<WhoIsOn>& kept_;
};

// What the decision needs to look at, opened or read when it first needs
// it: each caller keeps its own files and tells its own console.
class ChangeSources : public WhoIsOnSource {
 public:
  // The user's entry in the name index.
  virtual IndexLookup look_up(std::string_view name) = 0;
  // The two user files, open; fails when they cannot be opened.
  virtual Status user_files(UserFiles*& files) = 0;
  // Bytes already planned for the user files, read over what they hold;
  // nullptr for none.
  virtual const PlannedBytes* planned() const { return nullptr; }
};

// The rules a run is given.
struct JudgeRules {
  std::optional<unsigned> sysop_level = 100;  // PCBoard.DAT line 8; nullopt: unreadable
  bool allow_sysop_level = false;             // changes may cross the sysop's line
};

struct Judgement {
  // Not ok when a file could not be opened or read: the run ends there
  // (match.missing tells an index file that does not exist).
  Status status = Status::ok();
  Verdict verdict = Verdict::kApply;
  IndexMatch match;                    // what the lookup found
  UserTarget target;                   // where it lands, and what is there now (from kRefused on)
  Refusal refusal = Refusal::kNone;    // with kRefused
  SysopLine sysop = SysopLine::kNone;  // with kSysopLine
  unsigned node = 0;                   // with kOnline
  bool by_caller_file = false;         // with kOnline: PCBOARD.SYS names the caller
  std::uint16_t records[2] = {0, 0};   // with kTwoHold: the first two, in index order
  bool by_alias = false;               // the user's record holds the change's name as its alias
  std::string alias_holder;            // with by_alias: the name that record holds
  std::uint8_t level = 0;              // the level the change gives
};

// Decides on the change `record`, whose name is valid. `held` holds the
// users (by user_name_key) with a change left pending earlier in the run.
// `bytes` (when given) gets the user's records as read, planned bytes laid
// over them.
Judgement judge_change(const ChangeRecord& record, const UserSet& held, ChangeSources& sources,
                       const JudgeRules& rules, RecordBytes* bytes = nullptr);

// Which side of the sysop's line a change of `target` to `level` crosses.
SysopLine sysop_line(const UserTarget& target, std::uint8_t level,
                     std::optional<unsigned> sysop_level);

// What a write to a user's record asks last, whoever writes it (a change
// of the list, a change written back and applied again, --reapply): the
// record and the level it gets against the sysop's line (unless `rules`
// allow it), then who is on: the user under `name`, `also` (when not
// empty) or his alias, and a caller logging in anywhere. `j.target` holds
// the record as it is now; `j` gets the verdict (kApply when none of them
// stands in the way). Fails when who is on cannot be read.
struct GuardAsk {
  std::string_view name;
  std::string_view also;
  std::uint8_t level = 0;
};
Status guard_write(const GuardAsk& ask, WhoIsOnSource& sources, const JudgeRules& rules,
                   Judgement& j);

// Why a change is not applied, as a clause of the console's line or of
// --check's report ("Record not found in PCBNDX File"); empty for kApply.
std::string verdict_reason(const Judgement& judgement);

// The guard's verdict as a clause in the middle of a line of --undo or
// --reapply ("level 110 is the sysop level or above (PCBoard.DAT line
// 8)"), the words verdict_reason gives it; for the sysop's line, with what
// --allow-sysop-level does for it (`allowing`: "puts it back") when it is
// not empty. Empty for kApply.
std::string guard_clause(const Judgement& judgement, std::string_view allowing);
// Why the records the index leads to do not take the change ("Record 7 of
// the USERS file holds another user"); empty for kNone.
std::string refusal_reason(Refusal refusal, const UserTarget& target);

// What the sysop does about a verdict, as a clause: of kSysopLine, "check it
// in Belmarq, and run with --allow-sysop-level to apply it"; of kOnline on
// a node the node status file `node_status` (as shown) names, "if that
// node crashed, clear it with USERNET <node_status> <node> Z or in the node
// monitor".
std::string sysop_line_advice();
std::string crashed_node_advice(const std::string& node_status, const std::string& node);

// The console's message for a change that is not applied ("\nRecord not
// found in PCBNDX File, Continuing with next user.\n"); empty for kApply.
std::string verdict_message(const Judgement& judgement);
// The same of a refusal alone.
std::string refusal_message(Refusal refusal, const UserTarget& target);

}  // namespace orvane
