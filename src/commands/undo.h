// Putting a run back: every field a journaled run wrote, that still holds
// what it wrote, gets the bytes it held before.
#pragma once

#include "host/status.h"
#include "run/write_run.h"

namespace orvane {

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
Status undo_run(const WriteRun& undo, FieldRunDone& done);

}  // namespace orvane
