// The walk over the change list: every pending change applied and marked done.
#pragma once

#include "driver/run_state.h"
#include "host/status.h"

namespace orvane {

// Walks BEL.USE in the current directory once, from block 1 to the last
// whole block. Each pending record is looked up, written into the user files
// and then marked done in place (status 1, its record number at offset 60),
// durably, one console line per record. A record that cannot be applied
// stays pending, byte for byte. Fails when a file cannot be opened, read,
// written or synced; records completed before stay done. A dry run opens,
// reads and checks the same and tells, in place of "..Complete!", what it
// would write.
Status process_change_list(RunState& state);

}  // namespace orvane
