/*
 * Builds the line of the change in hand and sees it to the console. started() begins the text and
 * step() lengthens it; then skipped() ends it with a reason, or planned() puts it among the
 * waiting lines until commit() ends it by its outcome through line_of(). Changes left pending by
 * either road go through the same check of what was told before and share one limit on pauses.
 */
#include "run/change_console.h"

namespace orvane {
namespace {

constexpr const char* kComplete = "..Complete!\n";
constexpr const char* kEarlierPending =
    "\nAn earlier change of this user is still pending, Continuing with next user.\n";

}  // namespace

void ChangeConsole::pause() {
  // Returns before counting, so a run without pauses or without a terminal gives ended() nothing
  // to report.
  if (pause_ms_ == 0 || !reads_along()) return;
  // After three pauses, the fourth change left pending is only counted.
  if (paused_ == kMaxPauses) {
    ++unpaused_;
    return;
  }
  ++paused_;
  host_.pause_ms(pause_ms_);
}

void ChangeConsole::ended() {
  if (unpaused_ == 0) return;
  host_.out(std::to_string(unpaused_) + " more left pending; no more pauses this run\n");
  unpaused_ = 0;
}

void ChangeConsole::started(std::string_view name) {
  in_hand_ = "Changing " + host_.shown(name) + " .";
}

void ChangeConsole::step() {
  in_hand_ += "..";
}

bool ChangeConsole::skipped(std::string_view why, std::uint64_t block,
                            const ChangeRecordBytes& record) {
  std::string text = std::move(in_hand_) + std::string(why);
  // A moved-from string has no promised content, so it is cleared outright. This happens before
  // the early return, so a line that is not shown leaves nothing behind either.
  in_hand_.clear();
  if (told_ && told_->told_before(block, record, why)) {
    ++told_before_;
    return false;
  }
  // Printed now, this line would overtake the planned ones still waiting, so it queues behind
  // them.
  if (waiting_.empty()) {
    host_.out(text);
  } else {
    waiting_.add_left(text);
  }
  // The reader must have the line before the wait: the walk commits first when somebody reads
  // along, which empties the waiting lines.
  pause();
  return true;
}

void ChangeConsole::planned() {
  // Takes the next change number, so it must be called once for each change added to the batch, in
  // the same order.
  waiting_.add_planned(in_hand_);
  in_hand_.clear();
}

std::optional<std::string> ChangeConsole::line_of(const Batch& batch, std::string_view text,
                                                  std::size_t change,
                                                  std::optional<Outcome> outcome) {
  // Not written: the line ends without "..Complete!".
  if (!outcome) return std::string(text);
  const PlannedChange& c = batch.changes()[change];
  switch (*outcome) {
    case Outcome::kDone:
      return std::string(text) + kComplete;
    case Outcome::kNotWritten: {
      // What the record holds now: the bytes before of its name and level.
      std::string name_now;
      unsigned level_now = 0;
      for (const FieldWrite& w : batch.writes(change)) {
        if (w.field == UserField::kName) {
          name_now.assign(w.before.begin(), w.before.end());
          // Cuts the padding: "BOB   " has its last letter at 2 and is erased from 3. For an
          // all-blank name find_last_not_of gives npos, and npos + 1 is 0, so the whole name goes.
          name_now.erase(name_now.find_last_not_of(' ') + 1);
        }
        if (w.field == UserField::kSecurityLevel) level_now = w.before[0];
      }
      return std::string(text) + " would set USERS record " +
             std::to_string(c.landing.users_record) + " and USERS.INF record " +
             std::to_string(c.landing.inf_record) + " from \"" + host_.shown(name_now) +
             "\" level " + std::to_string(level_now) + " to \"" + host_.shown(c.name()) +
             "\" level " + std::to_string(c.level) + "\n";
    }
    case Outcome::kChanged:
    case Outcome::kUsersReplaced:
    case Outcome::kInfReplaced:
    case Outcome::kRecordLocked:
    case Outcome::kRecordRewritten:
    case Outcome::kToMark:  // not reached: every change is marked or left by now
    case Outcome::kHeld:
      break;
  }
  const Outcome o = *outcome;
  // Tried in order; an outcome not named here and without a text from board_held_text ends as an
  // earlier change still pending.
  const std::string why =
      o == Outcome::kChanged
          ? "\nRecord " + std::to_string(c.list_block()) +
                " of BEL.USE changed while it was applied, Continuing with next user.\n"
      : o == Outcome::kUsersReplaced || o == Outcome::kInfReplaced
          ? std::string("\nThe ") + (o == Outcome::kUsersReplaced ? "USERS" : "USERS.INF") +
                " file was replaced while this run wrote it, Continuing with next user.\n"
      : board_held_text(o) ? "\n" + std::string(board_held_text(o))
                           : std::string(kEarlierPending);
  // list_block() reads the change's block, which must be set here. The nullopt makes
  // commit_and_tell() print nothing and skip its callback, so an unshown change costs no pause.
  if (told_ && told_->told_before(c.list_block(), c.as_read, why)) {
    ++told_before_;
    return std::nullopt;
  }
  return std::string(text) + why;
}

Status ChangeConsole::commit(Committer& committer, UserFiles* files, const Batch& batch,
                             std::vector<Outcome>& outcomes) {
  const Status s = commit_and_tell(
      host_, committer, files, batch, waiting_,
      [&](std::string_view text, std::size_t change, std::optional<Outcome> outcome) {
        return line_of(batch, text, change, outcome);
      },
      &outcomes,
      [&](Outcome outcome) {
        // A change left pending gets its reader's time; one done, or one a
        // dry run would do, does not.
        if (outcome != Outcome::kDone && outcome != Outcome::kNotWritten) pause();
      });
  // After a failure the last line still lacks its newline and waits for the failure's message, so
  // only a success flushes.
  if (s.is_ok()) host_.flush();
  return s;
}

void ChangeConsole::failed(const Batch& batch, bool in_hand) {
  // The changes of the batch stay pending: their lines end without
  // "..Complete!", each on its own line.
  tell_not_written(
      host_, waiting_, std::nullopt,
      [&](std::string_view text, std::size_t change, std::optional<Outcome> outcome) {
        // The outcome is nullopt here, so line_of() returns the text as it is without looking into
        // the batch.
        return line_of(batch, text, change, outcome);
      },
      in_hand ? std::optional<std::string_view>(in_hand_) : std::nullopt);
  waiting_.clear();
  // Cleared only now, as the view passed above points into this string.
  in_hand_.clear();
}

}  // namespace orvane
