// What the sysop sees of the walk: one line per pending change, told as if
// each change were done before the next began, although a batch's lines
// wait for its commit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/change_record.h"
#include "host/host.h"
#include "journal/told_pending.h"
#include "run/batch.h"
#include "run/batch_teller.h"
#include "run/committer.h"

namespace orvane {

// The most pauses in one run.
inline constexpr unsigned kMaxPauses = 3;

class ChangeConsole {
 public:
  // `pause_ms`: how long a reader at a terminal gets to read why a change
  // was left pending; 0 for no pause.
  ChangeConsole(Host& host, unsigned pause_ms) : host_(host), pause_ms_(pause_ms) {}

  // Somebody reads along at a terminal: a change left pending is told at
  // once, the batch before it committed first, and the reader gets time.
  bool reads_along() { return host_.out_is_terminal(); }

  // A change's line begins: "Changing NAME ."
  void started(std::string_view name);
  // A step of the change in hand is done: a file it needs is open.
  void step();
  // The change in hand, of `block` read as `record`, is left pending; `why`
  // is the console's message. False when it is not shown: a quiet run told
  // it so before.
  bool skipped(std::string_view why, std::uint64_t block, const ChangeRecordBytes& record);
  // The change in hand is the open batch's next, its line to end at the commit.
  void planned();
  // Commits `batch` into `files` (null while the batch is empty) through
  // `committer`: every line waiting ends, in order, as the outcome of its
  // change (in `outcomes`) says. On a failure they are told as far as the
  // change whose write failed, and it is returned.
  Status commit(Committer& committer, UserFiles* files, const Batch& batch,
                std::vector<Outcome>& outcomes);
  // The run ends in a failure before `batch` is committed: its lines, then
  // the change in hand's when `in_hand`; the failure's own message follows.
  void failed(const Batch& batch, bool in_hand);
  // The walk is over: says how many changes left pending got no pause.
  void ended();
  // A quiet run's: changes left pending are shown only when `told` has not
  // seen them left so before.
  void tell_new_only(ToldPending* told) { told_ = told; }
  // Changes left pending and not shown, as told before.
  unsigned told_before() const { return told_before_; }
  // Text of the walk's own, not of a change.
  void note(std::string_view text) { host_.out(text); }

 private:
  // The line of the batch's change `change` from its text, with the end its
  // outcome gives it (nullopt: not written); nullopt when a quiet run told
  // it so before.
  std::optional<std::string> line_of(const Batch& batch, std::string_view text, std::size_t change,
                                     std::optional<Outcome> outcome);

  // The pause after a change left pending, when somebody reads along:
  // after the first kMaxPauses of a run only, so that a long list does not
  // keep the board's files locked for hours.
  void pause();

  Host& host_;
  unsigned pause_ms_;
  ToldPending* told_ = nullptr;
  unsigned told_before_ = 0;
  unsigned paused_ = 0;    // pauses made in this run
  unsigned unpaused_ = 0;  // changes left pending after the last pause
  std::string in_hand_;
  BatchLines waiting_;
};

}  // namespace orvane
