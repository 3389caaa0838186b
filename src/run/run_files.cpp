/*
 * Turns the PCBoard.DAT argument and the board's configured paths into host paths through
 * HostPaths, passing with each path whether it came from the host side or from the board.
 */
#include "run/run_files.h"

#include "board/change_record.h"
#include "board/user_index.h"

namespace orvane {

RunFiles run_files(HostPaths& paths, const BoardPaths& board, std::string_view dat_argument) {
  RunFiles files;
  files.dat = paths.host_path(dat_argument, PathOrigin::kHost);
  files.users = paths.host_path(board.users_path, PathOrigin::kBoard);
  files.users_inf = paths.host_path(board.users_inf_path, PathOrigin::kBoard);
  files.index_a = paths.host_path(index_file_path(board, "A"), PathOrigin::kBoard);
  files.list = paths.host_path(kChangeList, PathOrigin::kHost);
  // An unset path is skipped, so node_status keeps its empty default.
  if (!board.node_status_path.empty()) {
    files.node_status = paths.host_path(board.node_status_path, PathOrigin::kBoard);
  }
  for (const BoardPaths::CallerFile& caller : board.caller_files)
    files.callers.push_back(paths.host_path(caller.path, caller.origin));
  return files;
}

}  // namespace orvane
