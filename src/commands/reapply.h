// Applying again what a program wrote back: every field of a journaled run
// that holds exactly what it held before the run gets the run's bytes again.
#pragma once

#include "host/status.h"
#include "run/write_run.h"

namespace orvane {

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
Status reapply_run(const WriteRun& reapply, FieldRunDone& done);

}  // namespace orvane
