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

  // The node on which the user of `name` (or `alias`, when not empty), or
  // of USERS record `users_record`, is on; 0 when none.
  unsigned node_of(std::string_view name, std::uint64_t users_record,
                   std::string_view alias = {}) const {
    if (unsigned node = nodes.node_of(name, users_record, alias)) return node;
    return caller_node(callers, users_record, name, alias);
  }
};

struct WhoIsOnRead {
  Status status = Status::ok();  // not ok when who is on cannot be known
  WhoIsOn who;
  std::string note;  // why the node status file counts nobody; empty when it was read
};

// Reads the node status file and every PCBOARD.SYS that `board` names.
WhoIsOnRead read_who_is_on(HostPaths& paths, const BoardPaths& board);

}  // namespace orvane
