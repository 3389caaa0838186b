// Planning a journaled change again: each field that holds exactly its bytes
// before the change's run gets the run's bytes again, with a run's guards.
// --reapply and a run's own pass over what programs wrote back both plan so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "board/user_files.h"
#include "board/who_is_on.h"
#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"
#include "journal/change_line.h"
#include "journal/written_back.h"
#include "run/batch.h"

namespace orvane {

// Which bytes of a field count as its bytes before the change's run, to
// be written again.
enum class ReapplyAs {
  kExact,        // exactly its bytes before
  kTorn,         // a reapply cut short may have torn it: any mix of before and after
  kOverwritten,  // a session of the board wrote the level over: any level
};

// How a change found written back is written again, by how it came back.
inline ReapplyAs reapply_as(WrittenBackBy by) {
  if (by == WrittenBackBy::kCutShort) return ReapplyAs::kTorn;
  if (by == WrittenBackBy::kOverSession) return ReapplyAs::kOverwritten;
  return ReapplyAs::kExact;
}

// What planning one change found.
struct ReapplyPlan {
  bool planned = false;  // its writes are in the batch
  // Why it is left, as a clause ("the user is online at node 4"); empty
  // when it is planned, or holds what the run wrote already.
  std::string left;
  unsigned node = 0;  // the user is on this node (not a caller logging in)
  std::uint8_t level_now = 0;
  std::uint8_t level = 0;  // the level it gets
};

class Reapplier {
 public:
  // `allowing`: what --allow-sysop-level does for a change it leaves at
  // the sysop's line ("writes it again"); empty where it does nothing.
  Reapplier(HostPaths& paths, const BoardPaths& board, UserFiles& files, Batch& batch,
            bool allow_sysop_level, std::string_view allowing = {})
      : paths_(paths),
        board_(board),
        files_(files),
        batch_(batch),
        allow_sysop_level_(allow_sysop_level),
        allowing_(allowing) {}

  // Plans `change` into the batch, or tells why it is left: its record
  // lies outside USERS or holds another user now (than the one journaled),
  // it crosses the sysop's line (unless allowed), its user is on a node
  // under any of his names or a caller is logging in (who is on is read at
  // the first call), or a field was changed since the run (but as `as`
  // allows). Fails when a file cannot be read.
  Status plan(const JournalChange& change, ReapplyAs as, ReapplyPlan& out);

 private:
  HostPaths& paths_;
  const BoardPaths& board_;
  UserFiles& files_;
  Batch& batch_;
  bool allow_sysop_level_;
  std::string_view allowing_;
  std::optional<WhoIsOn> who_;
};

}  // namespace orvane
