// The PCBoard.DAT reader on any bytes: it reads the file and never writes
// it, and what it accepts fits the board's limits.
#include <cstddef>
#include <cstdint>

#include "config/board_config.h"
#include "memory_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::test::MemoryHost host;
  const std::string path = "/board/PCBOARD.DAT";
  host.files[path].assign(data, data + size);
  orvane::HostPaths paths(host);
  orvane::BoardPaths board;
  orvane::Status status = orvane::load_board_paths(paths, path, board);
  if (status.is_ok() && (board.index_prefix.size() > orvane::kMaxIndexPrefixLength + 1 ||
                         board.users_path.size() > orvane::kMaxPathLength ||
                         board.users_inf_path.size() > orvane::kMaxPathLength)) {
    __builtin_trap();
  }
  if (host.files.size() != 1 || host.files[path] != std::vector<std::uint8_t>(data, data + size)) {
    __builtin_trap();
  }
  return 0;
}
