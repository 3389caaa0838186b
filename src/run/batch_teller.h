// The console lines of an open batch, held until it is committed, then told
// with what became of each change: the one way the walk, the run's own
// re-apply, --undo and --reapply tell a batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/user_files.h"
#include "host/host.h"
#include "host/status.h"
#include "run/batch.h"
#include "run/committer.h"

namespace orvane {

// The lines of a batch, one per change met, in order; the planned ones
// are the batch's changes, in its order. Kept as one text, so that a batch
// of thousands keeps little.
class BatchLines {
 public:
  // The line of a change left out of the batch, told as it is.
  void add_left(std::string_view text) { hold(text, kLeft); }
  // The line of the batch's next change, its end told at the commit.
  void add_planned(std::string_view text) { hold(text, planned_++); }
  // Either, as `planned` says.
  void add(std::string_view text, bool planned) { planned ? add_planned(text) : add_left(text); }

  bool empty() const { return held_.empty(); }
  std::size_t size() const { return held_.size(); }
  std::string_view text(std::size_t line) const;
  // Of a planned line: its change in the batch.
  std::optional<std::size_t> change(std::size_t line) const;
  void clear();

 private:
  static constexpr std::uint32_t kLeft = UINT32_MAX;
  struct Held {
    std::uint32_t end;     // of its text: a batch's lines are a few hundred KB
    std::uint32_t change;  // kLeft for a change left out
  };
  void hold(std::string_view text, std::uint32_t change);

  std::string text_;
  std::vector<Held> held_;
  std::uint32_t planned_ = 0;
};

// The line of a planned change from its text, its change in the batch and
// its outcome (nullopt: the commit failed), with its end; nullopt to tell
// nothing of it.
using PlannedLine = std::function<std::optional<std::string>(
    std::string_view text, std::size_t change, std::optional<Outcome> outcome)>;
// Called once a planned change's line is told, with its outcome.
using LineTold = std::function<void(Outcome)>;

// Tells `lines` of a batch that was not written: as far as its first
// `reached` changes (all when nullopt), each planned one through
// `planned_line`, then `in_hand` (the line of a change not yet in the
// batch) when given. Each line ends before the next begins; the last
// line's end is left to the failure's message, which follows.
void tell_not_written(HostConsole& console, const BatchLines& lines,
                      std::optional<std::size_t> reached, const PlannedLine& planned_line,
                      std::optional<std::string_view> in_hand = std::nullopt);

// Commits `batch` into `files` (null only while the batch is empty)
// through `committer`, then tells `lines` on `console`, each planned one
// through `planned_line` and then `told` (when given); `outcomes` (when
// given) gets what became of each change. On a failure the lines are told
// as tell_not_written tells them, and it is returned. `lines` is emptied.
Status commit_and_tell(HostConsole& console, Committer& committer, UserFiles* files,
                       const Batch& batch, BatchLines& lines, const PlannedLine& planned_line,
                       std::vector<Outcome>* outcomes = nullptr, const LineTold& told = {});

}  // namespace orvane
