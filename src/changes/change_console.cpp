/*
 * Builds the console line of each change and holds it back until the fate of its batch is known,
 * so that lines come out in the order the changes were taken up. A line grows in in_hand_ from
 * started() through step(), then leaves it through skipped() or planned(). waiting_ keeps the held
 * lines, flagged as planned or already final, until committed() or failed() prints and empties it.
 */
#include "changes/change_console.h"

namespace orvane {
namespace {

constexpr const char* kComplete = "..Complete!\n";
constexpr const char* kEarlierPending =
    "\nAn earlier change of this user is still pending, Continuing with next user.\n";
// How long a person at the console gets to read why a change was skipped.
constexpr unsigned kSkipPauseMs = 2000;

}  // namespace

void ChangeConsole::started(std::string_view name) {
  in_hand_ = "Changing " + host_.shown(name) + " .";
}

void ChangeConsole::step() {
  in_hand_ += "..";
}

// The text is final here, but it is printed at once only when nothing waits; otherwise it queues,
// or it would overtake a planned line whose outcome is still open.
void ChangeConsole::skipped(std::string_view why) {
  std::string text = std::move(in_hand_) + std::string(why);
  in_hand_.clear();
  if (waiting_.empty()) {
    host_.out(text);
  } else {
    waiting_.push_back({std::move(text), false});
  }
  if (reads_along()) host_.pause_ms(kSkipPauseMs);
}

void ChangeConsole::planned() {
  waiting_.push_back({std::move(in_hand_), true});
  in_hand_.clear();
}

// Needs one outcome per planned line, in the order of batch.changes(). Skipped lines use up none:
// for planned, skipped, planned, the third line takes outcome 1.
void ChangeConsole::committed(const Batch& batch, const std::vector<Outcome>& outcomes) {
  std::size_t next = 0;  // the next change of the batch
  for (const Line& line : waiting_) {
    if (!line.planned) {
      host_.out(line.text);
      continue;
    }
    const PlannedChange& c = batch.changes()[next];
    // Cases that end in continue go past the pause below the switch; those that break reach it.
    switch (outcomes[next++]) {
      case Outcome::kDone:
        host_.out(line.text + kComplete);
        continue;
      case Outcome::kNotWritten:
        host_.out(line.text + " would set USERS record " + std::to_string(c.target.users_record) +
                  " and USERS.INF record " + std::to_string(c.target.inf_record) + " from \"" +
                  host_.shown(c.target.name_now) + "\" level " +
                  std::to_string(c.target.security_now) + " to \"" + host_.shown(c.name) +
                  "\" level " + std::to_string(c.level) + "\n");
        continue;
      case Outcome::kChanged:
        host_.out(line.text + "\nRecord " + std::to_string(c.block) +
                  " of BEL.USE changed while it was applied, Continuing with next user.\n");
        break;
      case Outcome::kToMark:  // not reached: every change is marked or left by now
      case Outcome::kHeld:
        host_.out(line.text + kEarlierPending);
        break;
    }
    if (reads_along()) host_.pause_ms(kSkipPauseMs);
  }
  waiting_.clear();
  host_.flush();
}

// `reached` counts planned lines: with 2, printing stops after the second planned line and what
// waits behind it is dropped. Without a value, every waiting line is printed.
void ChangeConsole::failed(std::optional<std::size_t> reached, bool in_hand) {
  // The changes of the batch stay pending: their lines end without
  // "..Complete!", each on its own line.
  std::vector<std::string> lines;
  std::size_t planned = 0;
  for (const Line& line : waiting_) {
    lines.push_back(line.text);
    if (line.planned && reached && ++planned == *reached) break;
  }
  if (in_hand) lines.push_back(std::move(in_hand_));
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    // A skipped text may already end its own line, so a newline is added only where one is
    // missing, and none after the last line.
    if (i + 1 < lines.size() && (lines[i].empty() || lines[i].back() != '\n')) text += "\n";
  }
  host_.out(text);
  waiting_.clear();
  in_hand_.clear();
}

}  // namespace orvane
