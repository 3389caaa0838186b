// Who is on the board now: the node status file of a networked board, and
// the PCBOARD.SYS each node keeps, networked or not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/caller_file.h"
#include "board/node_status.h"
#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

struct WhoIsOn {
  NodeStatus nodes;
  std::vector<Caller> callers;  // one per PCBOARD.SYS that names a caller
};

struct WhoIsOnRead {
  Status status = Status::ok();  // not ok when who is on cannot be known
  WhoIsOn who;
  std::string note;  // why the node status file counts nobody; empty when it was read
};

// Reads the node status file and every PCBOARD.SYS that `board` names.
WhoIsOnRead read_who_is_on(HostPaths& paths, const BoardPaths& board);

}  // namespace orvane
