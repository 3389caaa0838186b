// What a run that writes the board's user files is given: a run of the
// pending changes, --undo and --reapply alike, and what the two that write
// from the journal did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/board_config.h"
#include "host/host_paths.h"

namespace orvane {

// How many changes share the syncs of one batch. A crash or a failure
// redoes at most one batch, and applying a change again changes nothing.
struct BatchLimits {
  std::size_t changes = 4096;
  std::uint64_t milliseconds = 250;  // the longest a batch stays open; 0: no bound
};

struct WriteRun {
  HostPaths& paths;
  const BoardPaths& board;
  std::string journal_path = {};  // the journal's host path; empty for none (--no-journal)
  std::string dat_argument = {};  // PCBoard.DAT as the command line gave it
  bool dry_run = false;           // tell what would be written, write nothing
  // Write levels across the sysop's line (board.sysop_level).
  bool allow_sysop_level = false;
  BatchLimits limits = {};
  // "--journal=FILE" when the command line named it, for the commands a
  // run tells; empty for the board's own.
  std::string journal_option = {};

  // A run of the pending changes:
  // Pause after a change left pending when the console is a terminal, so
  // that somebody reading along can read why. A dry run never pauses.
  bool pause = true;
  // Apply again, first, what programs wrote back over the changes of the
  // last day's runs.
  bool reapply = true;
  bool keep_entries = false;  // summary.entries: one per pending record met
  // Tell a change left pending only the first time it is left so: for the
  // same record, for the same reason (remembered beside the journal).
  bool quiet = false;

  // --undo and --reapply: the run named; nullopt for the last run not yet
  // undone (--undo), or every change written back since its run (--reapply).
  std::optional<std::string> run_id = std::nullopt;

  // How it opens the board's files, and the journal it writes: a dry run
  // only reads, and writes none.
  Access access() const { return dry_run ? Access::kRead : Access::kUpdate; }
  std::optional<std::string> journal_written() const {
    if (dry_run || journal_path.empty()) return std::nullopt;
    return journal_path;
  }
};

// The most entries --undo or --reapply keeps; the rest are counted.
inline constexpr std::size_t kMaxFieldEntries = 10000;

// A change of --undo or --reapply, for --format=json: its record, its
// user's name (as the journal gives it), and what became of it.
struct FieldRunEntry {
  std::uint64_t users_record = 0;
  std::string name;
  // "put_back", "reapplied", "would_put_back", "would_reapply", "left",
  // "nothing", "board_held", or "not_written" (a failure stopped it).
  std::string result;
  std::string line;  // its console line, without its end
};

// What --undo or --reapply did.
struct FieldRunDone {
  unsigned written = 0;                // changes with a field put back, or written again
  unsigned left = 0;                   // changes left whole: "Leaving ..."
  unsigned nothing = 0;                // changes that held already what it would write
  bool stopped = false;                // a signal asked it to stop
  bool stopped_after_writing = false;  // and batches were written before it
  std::vector<FieldRunEntry> entries;  // with WriteRun::keep_entries, at most kMaxFieldEntries
  std::uint64_t entries_dropped = 0;
};

}  // namespace orvane
