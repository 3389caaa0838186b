// Applying again what a program wrote back: every field of a journaled run
// that holds exactly what it held before the run gets the run's bytes again.
#pragma once

#include <optional>
#include <string>

#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

struct ReapplyRun {
  HostPaths& paths;
  const BoardPaths& board;
  std::string journal_path;          // where the run's lines are, and the reapply's go
  std::optional<std::string> run;    // the run named; nullopt: every change written back since
  std::string dat_argument;          // PCBoard.DAT as the command line gave it
  bool dry_run = false;              // tell what would be written, write nothing
  bool allow_sysop_level = false;    // write levels across the sysop's line
  std::size_t batch_changes = 4096;  // the most changes written in one batch

  unsigned reapplied = 0;              // changes with a field written again
  unsigned left = 0;                   // changes left as they are
  bool stopped = false;                // a signal asked it to stop
  bool stopped_after_writing = false;  // and batches were written before it
};

// Writes again, change by change, each field of the run (or, with no run
// named, of each change written back since its run, newest first) that
// holds exactly its bytes before the run, and sets the dirty flag, with a
// run's guards: a record that holds another user now, a user on a node,
// and a change across the sysop's line (record 1, a record or a level at
// or above PCBoard.DAT line 8, unless allow_sysop_level) are left and
// named. Journaled as a run of kind reapply, which --undo puts back.
// Fails, with nothing written, when the journal cannot be read, holds no
// such run, belongs to another board, or holds a change line orvane does
// not write.
Status reapply_run(ReapplyRun& reapply);

}  // namespace orvane
