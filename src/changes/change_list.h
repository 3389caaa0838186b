// The walk over the change list: every pending change applied and marked done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

// How many changes share the syncs of one batch. A crash or a failure
// redoes at most one batch, and applying a change again changes nothing.
struct BatchLimits {
  std::size_t changes = 4096;
  std::uint64_t milliseconds = 250;  // the longest a batch stays open; 0: no bound
};

// The change phase of a run: what it works on, and what it found.
struct ChangeRun {
  HostPaths& paths;
  const BoardPaths& board;
  bool dry_run = false;  // tell what would be written, write nothing
  BatchLimits limits = {};

  std::uint16_t changes_seen = 0;     // 1 once a pending record was met
  unsigned changes_left_pending = 0;  // pending records this run could not apply
};

// Walks BEL.USE in the current directory once, from block 1 to the last
// whole block, one console line per pending record. A record is applied
// when its user's records hold that user and the user is not on a node;
// its changes are written into both user files and made durable batch by
// batch, and only then is each record of the batch marked done (status 1,
// its record number at offset 60), if it still holds what was applied. A
// record that is not applied stays pending, byte for byte. Fails when a
// file cannot be opened, read, written or synced: the records of earlier
// batches stay done, those of the batch in hand stay pending. A dry run
// opens, reads and checks the same and tells, in place of "..Complete!",
// what it would write.
Status process_change_list(ChangeRun& run);

}  // namespace orvane
