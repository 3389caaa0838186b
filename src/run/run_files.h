// The files a run on a board works on, as the host names them: listed
// once, for the journal's start line and for the check of a run that
// keeps root's rights.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/board_config.h"
#include "host/host_paths.h"

namespace orvane {

struct RunFiles {
  std::string dat;  // PCBoard.DAT, as the command line gave it
  std::string users;
  std::string users_inf;
  std::string index_a;               // the first index file, PCBNDX.A
  std::string list;                  // BEL.USE, in the current directory
  std::string node_status;           // empty when the board names none
  std::vector<std::string> callers;  // each PCBOARD.SYS
};

RunFiles run_files(HostPaths& paths, const BoardPaths& board, std::string_view dat_argument);

}  // namespace orvane
