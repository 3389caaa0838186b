// RunState: the one record of a run, owned by the driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/board_config.h"
#include "host/host_paths.h"
#include "journal/journal.h"
#include "run/change_list.h"

namespace orvane {

struct RunState {
  explicit RunState(Host& host) : paths(host) {}

  std::string argument_path;  // the PCBoard.DAT path from the command line
  BoardPaths board_paths;
  bool dry_run = false;  // tell what would be written, write nothing
  bool allow_sysop_level = false;
  bool check = false;                   // report on the board's files, write nothing
  bool has_path = false;                // the command line gave PCBoard.DAT
  bool history = false;                 // list the journal's runs
  bool undo = false;                    // put a journaled run back
  bool quiet = false;                   // no banner; nothing at all when nothing was pending
  bool pause = true;                    // pause at a terminal after a change left pending
  std::optional<std::string> undo_run;  // the run to put back; nullopt: the last
  BatchLimits limits;
  std::string journal_path = kJournalName;  // host path; empty: no journal
  ChangeSummary changes;                    // what the change phase found
  std::uint64_t findings = 0;               // what --check found wrong
  HostPaths paths;

  Host& host() { return paths.host(); }
};

}  // namespace orvane
