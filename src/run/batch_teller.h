// A batch committed, then its console lines told with what became of each
// change: the one way the run's own re-apply, --undo and --reapply write a
// batch and tell it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/user_files.h"
#include "host/host.h"
#include "host/status.h"
#include "run/batch.h"
#include "run/committer.h"

namespace orvane {

// The console lines of a batch, one per change taken, in order.
struct BatchLines {
  std::vector<std::string> texts;
  std::vector<std::optional<std::size_t>> planned;  // of each: its change in the batch

  void add(std::string text, std::optional<std::size_t> change) {
    texts.push_back(std::move(text));
    planned.push_back(change);
  }
};

// The line of a planned change from its text and outcome (nullopt: the
// commit failed), with its end.
using PlannedLine = std::function<std::string(const std::string&, std::optional<Outcome>)>;

// Commits `batch` into `files` through `committer`, then tells `lines` on
// `console`, each planned one through `planned_line`; both are emptied. On a
// failure the lines are told as far as they go, the last line's end left
// to the failure's message, and it is returned. `done` (when given) gets
// how many changes were done.
Status commit_and_tell(HostConsole& console, Committer& committer, UserFiles& files, Batch& batch,
                       BatchLines& lines, const PlannedLine& planned_line,
                       std::size_t* done = nullptr);

}  // namespace orvane
