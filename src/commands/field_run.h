// A run of field writes planned from the journal (an undo, a reapply):
// committed as a run is, through the same committer, and told line by line.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/user_files.h"
#include "config/board_config.h"
#include "host/host.h"
#include "host/host_paths.h"
#include "host/status.h"
#include "journal/journal.h"
#include "journal/journal_reader.h"
#include "run/batch.h"
#include "run/batch_teller.h"
#include "run/committer.h"
#include "run/write_run.h"

namespace orvane {

// The failure of such a run that writes nothing: "\n<why>, Exiting Orvane...\n".
Status refused_run(const std::string& why);

// Refuses, as refused_run, to write from the journaled run `source` (in
// the journal shown as `label`) a run that cannot be trusted (spoilt: it
// "is not <not_done>"), or one of another board than `board`'s user files.
Status refusal_of_source(const JournalRun& source, const std::string& label, HostPaths& paths,
                         const BoardPaths& board, const char* not_done);

// The start line of such a run of `kind`, on the board `run` works on.
RunStart field_run_start(const WriteRun& run, RunKind kind);

// What planning one change of such a run came to.
enum class FieldPlanned {
  kPlanned,  // its writes are in the batch
  kLeft,     // left as it is: "Leaving ..."
  kNothing,  // it held already what the run would write
};

// How it is told and counted. A planned change's line is "<doing> <its
// text> ..Complete!" once written, "<would> <its text>." in a dry run.
struct FieldRunTelling {
  const char* doing;    // "Putting back", "Reapplying"
  const char* would;    // "Would put back", "Would reapply"
  const char* done;     // what was done to a change: "put back", "reapplied"
  const char* count;    // the end line's key for the changes written: "put_back", "reapplied"
  const char* nothing;  // what a change had nothing of: "put back", "reapply"
};

// Commits batches into `files` as the run `run` that `start` describes,
// journaled as it says (nothing, and through the committer that writes
// nothing, with -n), one batch at a time, each told line by line once it
// is written.
class FieldRunCommit {
 public:
  // Each change added is counted in `done`, and with run.keep_entries
  // kept in done.entries.
  FieldRunCommit(const WriteRun& run, UserFiles& files, const RunStart& start,
                 FieldRunTelling telling, FieldRunDone& done);

  // Adds a change's line to `lines`, as planning it came to: planned into
  // the batch, or told as it is.
  void add(BatchLines& lines, std::string_view text, FieldPlanned planned,
           std::uint64_t users_record, std::string_view name);

  // The start line now, even before anything is written (an undo that puts
  // nothing back is journaled too).
  Status start() { return journal_.start(); }
  // Commits `batch` and tells `lines`; both are emptied. On a failure the
  // lines are told as far as they go, and it is returned.
  Status commit(Batch& batch, BatchLines& lines);
  // True once anything was journaled, and so perhaps written.
  bool wrote() const { return journal_.started(); }
  // The end line, with the counts, and "Finished!, ...": each line told
  // counted once.
  Status finish(FieldRunDone& done);

 private:
  Host& host_;
  UserFiles& files_;
  bool dry_run_;
  FieldRunTelling telling_;
  Journal journal_;
  RunCommitter committer_;
  unsigned held_by_board_ = 0;  // changes whose record the board held: not written
  FieldRunDone& done_;
  bool keep_entries_;
  // Of the lines not yet committed: each planned one's entry, in order
  // (none for one past the most kept).
  std::vector<std::optional<std::size_t>> planned_entries_;
};

}  // namespace orvane
