// Who is on a node, as the node itself says, networked or not: PCBOARD.SYS,
// which the node writes in its own directory when a caller logs on and
// blanks at log-off.
//
//   offset  width  field
//    0      9      the first fields, valid whether a caller is on or not
//   23      2      the caller's USERS record
//   84      25     the caller's full name, blank-padded: all blanks when no
//                  caller is on (the board keeps the file, 150 bytes, and
//                  its node byte between calls)
//   111     1      the node's number: 0x00 or a blank on a board without
//                  the network, node 1; 255: the 2-byte number at the end
//                  of the file (0 there is node 1 too)
// At least 128 bytes; the board writes 150.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

inline constexpr std::size_t kCallerFileSize = 128;

// A caller a PCBOARD.SYS names.
struct Caller {
  std::uint16_t users_record = 0;
  std::string name;  // less its padding
  unsigned node = 1;
};

struct CallerRead {
  Status status = Status::ok();  // not ok when a file exists but cannot be read
  std::vector<Caller> callers;   // one per file that names a caller
};

// Reads, only to read, each PCBOARD.SYS that `path` names ignoring the case
// of its name (a program on the host may have left a second one that
// differs only in case: a caller any of them names is on). A missing file
// means no caller (the board makes it at its first log-on). A file that
// exists but cannot be opened or read, or is shorter than 128 bytes, fails:
// who is on there is not known.
CallerRead read_caller_file(HostPaths& paths, const std::string& path,
                            PathOrigin origin = PathOrigin::kBoard);

// The node on which a caller of `callers` is the user of USERS record
// `users_record`, or is on under `name` or `alias` (when not empty); 0 for
// none.
unsigned caller_node(const std::vector<Caller>& callers, std::uint64_t users_record,
                     std::string_view name, std::string_view alias = {});

}  // namespace orvane
