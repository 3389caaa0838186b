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

// Why the walk stopped before the end of the list.
struct WalkStop {
  enum class Why {
    kSignal,          // a signal asked the run to stop, at a change
    kConsoleLost,     // standard output failed, and the walk stopped at the next change
    kInvalidRecords,  // kMaxInvalidInARow invalid records in a row: no board's list
    kPendingUsers,    // more than kMaxHeldUsers users left pending: no board's list
  };
  Why why = Why::kSignal;
  int signal = 0;           // kSignal's
  std::uint64_t block = 0;  // the record the walk stopped at (the last two)

  // The list was not a board's: the run fails after its summary.
  bool list_not_a_boards() const {
    return why == Why::kInvalidRecords || why == Why::kPendingUsers;
  }
  // The end line's word for it ("console", "invalid_records", "pending_users"); a
  // signal's is its own field.
  const char* word() const;
  // The console's words for the last two; empty for the others.
  std::string text() const;
};

// What the change phase found.
struct ChangeSummary {
  bool pending_met = false;           // a pending record was met
  unsigned applied = 0;               // changes marked done (a dry run: that it would mark)
  unsigned left_pending = 0;          // pending records this run could not apply
  unsigned reapplied = 0;             // changes written back since their run, applied again
  unsigned told_before = 0;           // left pending as a quiet run told before, not shown
  std::optional<WalkStop> stop = {};  // nullopt: the walk went to the end of the list

  // The signal that stopped the walk at a change; 0 for none.
  int stop_signal() const { return stop && stop->why == WalkStop::Why::kSignal ? stop->signal : 0; }
  // The walk stopped on a list that is not a board's: the run fails after its summary.
  bool stopped_early() const { return stop && stop->list_not_a_boards(); }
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
