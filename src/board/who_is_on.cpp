/*
 * Gathers the node status and then the callers of each listed file into one result, stopping at
 * the first read that fails.
 */
#include "board/who_is_on.h"

namespace orvane {

WhoIsOnRead read_who_is_on(HostPaths& paths, const BoardPaths& board) {
  WhoIsOnRead read;
  NodeStatusRead nodes = read_node_status(paths, board.node_status_path);
  read.status = nodes.status;
  if (!read.status.is_ok()) return read;
  read.who.nodes = std::move(nodes.nodes);
  read.note = std::move(nodes.note);
  for (const BoardPaths::CallerFile& file : board.caller_files) {
    CallerRead caller = read_caller_file(paths, file.path, file.origin);
    // The status is stored before it is tested, so a failure returns with the callers gathered so
    // far.
    if ((read.status = caller.status, !read.status.is_ok())) return read;
    for (Caller& c : caller.callers)
      read.who.callers.push_back(std::move(c));
  }
  return read;
}

}  // namespace orvane
