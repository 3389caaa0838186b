// RunState: the one record of a run, owned by the driver and handed by
// reference to each step of the change phase.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "changes/change_record.h"
#include "config/board_config.h"
#include "host/host_paths.h"

namespace orvane {

struct RunState {
  explicit RunState(Host& host) : paths(host) {}

  std::string argument_path;  // the PCBoard.DAT path from the command line
  BoardPaths board_paths;
  ChangeRecord current;               // the BEL.USE record in hand
  std::uint16_t changes_seen = 0;     // 1 once a pending record was met
  unsigned changes_left_pending = 0;  // pending records this run could not apply
  bool dry_run = false;               // tell what would be written, write nothing
  HostPaths paths;

  Host& host() { return paths.host(); }
};

// How long a person at the console gets to read why a change was skipped.
inline constexpr unsigned kSkipPauseMs = 2000;

// Tells the console why the change in hand stays pending, and counts it. The
// pause is for a reader at a terminal; a redirected run does not wait.
inline void skip_change(RunState& state, std::string_view message) {
  state.host().out(message);
  if (state.host().out_is_terminal()) state.host().pause_ms(kSkipPauseMs);
  ++state.changes_left_pending;
}

}  // namespace orvane
