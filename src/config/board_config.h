// The board's configuration, read from its PCBoard.DAT; every file name it
// gives is cleaned up as DOS cleans it (host/dos_path.h).
//
// PCBoard.DAT is text, one setting per line, CR LF line ends (LF alone where
// a sysop edited it on a Linux host). These lines are used:
//   line 8    the sysop's security level: a caller at or above it has the
//             sysop's rights
//   line 28   directory of the name index files PCBNDX.A to PCBNDX.Z
//   line 29   the USERS file
//   line 41   the node status file, when line 90 is -1 (the board is networked)
//   line 180  the USERS.INF file
// Beside PCBoard.DAT, the node keeps PCBOARD.SYS (board/caller_file.h).
// Trailing blanks and tabs of a line are not part of it: a DOS name never
// ends in one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_path.h"
#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

inline constexpr unsigned kDefaultSysopLevel = 100;

struct BoardPaths {
  std::string index_prefix;    // as read, ends in a separator or is empty; not normalized
  std::string users_path;      // normalized
  std::string users_inf_path;  // normalized
  // The node status file, normalized, ".DAT" read as ".XXX" as the board
  // reads it; empty when the board is not networked.
  std::string node_status_path;
  // Line 90 is -1: the nodes share the user files, and a node locks a
  // caller's USERS record while it writes it.
  bool networked = false;
  // Line 8, the sysop's level; nullopt when the line is not a number from 1
  // to 255, and no level is assumed.
  std::optional<unsigned> sysop_level = kDefaultSysopLevel;
  // Where nodes say who is on them, networked or not: the PCBOARD.SYS beside
  // PCBoard.DAT, named as PCBoard.DAT was, and those of --node-dir.
  struct CallerFile {
    std::string path;
    PathOrigin origin = PathOrigin::kBoard;
  };
  std::vector<CallerFile> caller_files;
};

// The file in a node's directory that names the caller on it.
inline constexpr const char* kCallerFileName = "PCBOARD.SYS";

inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;
inline constexpr std::size_t kMaxIndexPrefixLength = 71;
inline constexpr std::size_t kMaxUserPathLength = 79;

// Reads the PCBoard.DAT that `argument` names (a DOS path is normalized
// first; a host path is used as given) into `out`. Fails with the run's
// message when the file cannot be opened or read, or lacks a usable line 28,
// 29 or 180. A run that writes opens it as the board's programs do, for
// update; one that only reads (`Access::kRead`) works on a read-only copy.
Status load_board_paths(HostPaths& paths, std::string_view argument, BoardPaths& out,
                        Access access = Access::kUpdate);

// Adds the PCBOARD.SYS of each node directory `dirs` names (DOS paths, as
// --node-dir gives them) to the caller files of `board`: nodes that run
// elsewhere say who is on them in their own directories.
void add_node_dirs(BoardPaths& board, const std::vector<std::string>& dirs);

}  // namespace orvane
