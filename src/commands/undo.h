// Putting a run back: every field a journaled run wrote, that still holds
// what it wrote, gets the bytes it held before.
#pragma once

#include <optional>
#include <string>

#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

struct UndoRun {
  HostPaths& paths;
  const BoardPaths& board;
  std::string journal_path;          // where the run's lines are, and the undo's go
  std::optional<std::string> run;    // the run named; nullopt: the last run not yet undone
  std::string dat_argument;          // PCBoard.DAT as the command line gave it
  bool dry_run = false;              // tell what would be put back, write nothing
  bool allow_sysop_level = false;    // put back levels at or above the sysop's line
  std::size_t batch_changes = 4096;  // the most changes written in one batch

  unsigned put_back = 0;               // changes with a field put back
  unsigned left = 0;                   // changes left whole, or with a field left as it is
  bool stopped = false;                // a signal asked it to stop
  bool stopped_after_writing = false;  // and batches were written before it
};

// Undoes the run: its changes in reverse order, each field that holds
// what the run wrote (or, in a batch whose commit line is missing, a mix
// of its bytes before and after, as a write cut short leaves it) given its
// bytes before. A field that holds anything else is left and named, and
// so is a change whose record no longer holds its user, whose user is on
// a node, or whose put-back level crosses the sysop's line. Bit 0 of USERS
// byte 100 is set on every record written, and never cleared. BEL.USE is
// not touched. The undo is journaled as a run is, and can be undone.
// Fails, with nothing written, when the journal cannot be read, holds no
// such run, belongs to another board, or holds a change line that is not
// one orvane writes.
Status undo_run(UndoRun& undo);

}  // namespace orvane
