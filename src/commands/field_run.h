// A run of field writes planned from the journal (an undo, a reapply):
// committed as a run is, through the same committer, and told line by line.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/user_files.h"
#include "host/host.h"
#include "host/status.h"
#include "journal/journal.h"
#include "run/batch.h"
#include "run/committer.h"

namespace orvane {

// The failure of such a run that writes nothing: "\n<why>, Exiting Orvane...\n".
Status refused_run(const std::string& why);

// Its console lines, one per change of the journal, in the order taken.
struct FieldRunLines {
  std::vector<std::string> texts;
  std::vector<std::optional<std::size_t>> planned;  // of each: its change in the batch

  void add(std::string text, std::optional<std::size_t> change) {
    texts.push_back(std::move(text));
    planned.push_back(change);
  }
};

// How it is told and counted.
struct FieldRunTelling {
  // The line of a planned change from its text and outcome (nullopt: the
  // commit failed), with its end.
  std::function<std::string(const std::string&, std::optional<Outcome>)> planned_line;
  const char* done;   // what was done to a change: "put back", "reapplied"
  unsigned changed;   // changes with a field written
  unsigned left;      // changes left as they are
  const char* count;  // the end line's key for `changed`: "put_back", "reapplied"
};

// Commits `batch` into `files` as a run that `start` describes, journaled at
// the host path `journal_path` (nothing, and through DryCommitter, when
// `dry_run`): the start line first when `start_always`, even with nothing
// to write; then each line, and "Finished!, ..." with the counts. On a
// failure the lines are told as far as they go, and it is returned.
Status commit_field_run(Host& host, const Batch& batch, UserFiles& files, const RunStart& start,
                        const std::string& journal_path, bool dry_run, bool start_always,
                        const FieldRunLines& lines, const FieldRunTelling& telling);

}  // namespace orvane
