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
  // The change in hand is in the open batch, its line to end at the commit.
  void planned();
  // The batch is committed: every line waiting ends, in order, as the
  // outcome of its change says.
  void committed(const Batch& batch, const std::vector<Outcome>& outcomes);
  // The run ends in a failure: the lines of the batch (as far as its first
  // `reached` changes, when given), then the change in hand's when there is
  // one; the failure's own message follows.
  void failed(const Batch& batch, std::optional<std::size_t> reached, bool in_hand);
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
  // One change's line, held until its batch is committed: a skipped
  // change's text; a planned change's steps, its text made again from its
  // name, so that a batch of thousands keeps little.
  struct Line {
    std::string text;
    bool planned;    // its change is in the batch; else it was skipped
    unsigned steps;  // a planned change's
  };
  std::string text_of(std::string_view name, unsigned steps) const;
  // The text of waiting line `line`, the batch's next planned change `next`.
  std::string text_of(const Line& line, const Batch& batch, std::size_t next) const;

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
  unsigned steps_ = 0;  // of the change in hand
  std::vector<Line> waiting_;
};

}  // namespace orvane
