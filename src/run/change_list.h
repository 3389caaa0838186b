// The walk over the change list: every pending change applied and marked done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"
#include "run/write_run.h"

namespace orvane {

// What the run did with one pending record, for --format=json.
struct ChangeEntry {
  std::uint64_t block = 0;
  std::string name;                      // as BEL.USE gives it
  std::uint64_t users_record = 0;        // 0 when none was found
  std::optional<unsigned> level_before;  // the record's, when one was found
  unsigned level_after = 0;              // the change's
  std::string result;  // "applied", "would_apply", or why not: "not_found", "online", ...
  std::string why;     // the console's words for it; empty when applied
};

// The most entries a run keeps; the rest are counted.
inline constexpr std::size_t kMaxChangeEntries = 10000;

// What the change phase found.
struct ChangeSummary {
  bool pending_met = false;   // a pending record was met
  unsigned applied = 0;       // changes marked done (a dry run: that it would mark)
  unsigned left_pending = 0;  // pending records this run could not apply
  unsigned reapplied = 0;     // changes written back since their run, applied again
  unsigned told_before = 0;   // left pending as a quiet run told before, not shown
  // Why the walk stopped before the end of the list, for the run to fail
  // after its summary; empty when it went to the end.
  std::string stopped_early = {};
  std::string stopped_key = {};  // the journal's word for why: "invalid_records", "pending_users"
  int stop_signal = 0;           // the signal that stopped the walk at a change; 0 none
  // Standard output failed, and the walk stopped at the next change.
  bool console_lost = false;
  // With WriteRun::keep_entries, one per pending record met, in order.
  std::vector<ChangeEntry> entries = {};
  std::size_t entries_dropped = 0;
};

// The most invalid records in a row the walk reads before it stops: more
// than any list Belmarq keeps, fewer than a file of garbage holds.
inline constexpr unsigned kMaxInvalidInARow = 10000;

// The most users a run keeps a change left pending of, so that their later
// changes wait: as many as a board's USERS file holds.
inline constexpr std::size_t kMaxHeldUsers = 65535;

// How long a person at a terminal gets to read why a change was left pending.
inline constexpr unsigned kSkipPauseMs = 2000;

// Walks BEL.USE in the current directory once, from block 1 to the last
// whole block, one console line per pending record. A record is applied
// when its user's records hold that user, neither its user's record (the
// sysop's, record 1, or one at the sysop level) nor its level crosses the
// sysop's line (unless allow_sysop_level), the user is not on a node, and
// no earlier change of the same user was left pending in this run (so that
// each user's changes land in the order of the list). Its changes are
// written into both user files and made durable batch by batch, and only
// then is each record of the batch marked done (status 1, its record
// number at offset 60), if it still holds what was applied when it is read
// again right before its status is written. A record that is not applied
// stays pending. Fails when a file cannot be opened, read, written or
// synced, or who is on a node cannot be read: the records of earlier
// batches stay done; those of the batch in hand stay pending when one of its
// own writes or syncs failed, and are committed first when the failure lay
// outside them (an index file, a user record or BEL.USE that cannot be
// read), as one change at a time would have left them. Stops early,
// the open batch committed, at kMaxInvalidInARow invalid records in a row
// (stopped_early) and when a signal asks the run to stop (stop_signal,
// every pending record from there on counted left pending). A dry run
// opens, reads and checks the same and tells, in place of "..Complete!",
// what it would write.
// `summary` gets what the walk found, whether it failed or not.
Status process_change_list(const WriteRun& run, ChangeSummary& summary);

}  // namespace orvane
