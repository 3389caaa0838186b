#include "run/change_console.h"

namespace orvane {
namespace {

constexpr const char* kComplete = "..Complete!\n";
constexpr const char* kEarlierPending =
    "\nAn earlier change of this user is still pending, Continuing with next user.\n";

}  // namespace

void ChangeConsole::pause() {
  if (pause_ms_ == 0 || !reads_along()) return;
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

std::string ChangeConsole::text_of(std::string_view name, unsigned steps) const {
  return "Changing " + host_.shown(name) + " ." + std::string(2 * steps, '.');
}

std::string ChangeConsole::text_of(const Line& line, const Batch& batch, std::size_t next) const {
  return line.planned ? text_of(batch.changes()[next].name(), line.steps) : line.text;
}

void ChangeConsole::started(std::string_view name) {
  in_hand_ = text_of(name, 0);
  steps_ = 0;
}

void ChangeConsole::step() {
  in_hand_ += "..";
  ++steps_;
}

bool ChangeConsole::skipped(std::string_view why, std::uint64_t block,
                            const ChangeRecordBytes& record) {
  std::string text = std::move(in_hand_) + std::string(why);
  in_hand_.clear();
  if (told_ && told_->told_before(block, record, why)) {
    ++told_before_;
    return false;
  }
  if (waiting_.empty()) {
    host_.out(text);
  } else {
    waiting_.push_back({std::move(text), false, 0});
  }
  pause();
  return true;
}

void ChangeConsole::planned() {
  waiting_.push_back({"", true, steps_});
  in_hand_.clear();
}

void ChangeConsole::committed(const Batch& batch, const std::vector<Outcome>& outcomes) {
  std::size_t next = 0;  // the next change of the batch
  for (const Line& line : waiting_) {
    if (!line.planned) {
      host_.out(line.text);
      continue;
    }
    const PlannedChange& c = batch.changes()[next];
    const std::string text = text_of(line, batch, next);
    switch (outcomes[next++]) {
      case Outcome::kDone:
        host_.out(text + kComplete);
        continue;
      case Outcome::kNotWritten: {
        // What the record holds now: the bytes before of its name and level.
        const std::vector<FieldWrite> writes = batch.writes(next - 1);
        std::string name_now;
        unsigned level_now = 0;
        for (const FieldWrite& w : writes) {
          if (w.field == UserField::kName) {
            name_now.assign(w.before.begin(), w.before.end());
            name_now.erase(name_now.find_last_not_of(' ') + 1);
          }
          if (w.field == UserField::kSecurityLevel) level_now = w.before[0];
        }
        host_.out(text + " would set USERS record " + std::to_string(c.landing.users_record) +
                  " and USERS.INF record " + std::to_string(c.landing.inf_record) + " from \"" +
                  host_.shown(name_now) + "\" level " + std::to_string(level_now) + " to \"" +
                  host_.shown(c.name()) + "\" level " + std::to_string(c.level) + "\n");
        continue;
      }
      case Outcome::kChanged:
      case Outcome::kUsersReplaced:
      case Outcome::kInfReplaced:
      case Outcome::kToMark:  // not reached: every change is marked or left by now
      case Outcome::kHeld: {
        const Outcome o = outcomes[next - 1];
        const std::string why =
            o == Outcome::kChanged
                ? "\nRecord " + std::to_string(c.block) +
                      " of BEL.USE changed while it was applied, Continuing with next user.\n"
            : o == Outcome::kUsersReplaced || o == Outcome::kInfReplaced
                ? std::string("\nThe ") + (o == Outcome::kUsersReplaced ? "USERS" : "USERS.INF") +
                      " file was replaced while this run wrote it, Continuing with next user.\n"
                : std::string(kEarlierPending);
        if (told_ && told_->told_before(c.block, c.as_read, why)) {
          ++told_before_;
          continue;
        }
        host_.out(text + why);
        break;
      }
    }
    pause();
  }
  waiting_.clear();
  host_.flush();
}

void ChangeConsole::failed(const Batch& batch, std::optional<std::size_t> reached, bool in_hand) {
  // The changes of the batch stay pending: their lines end without
  // "..Complete!", each on its own line.
  std::vector<std::string> lines;
  std::size_t planned = 0;
  for (const Line& line : waiting_) {
    lines.push_back(text_of(line, batch, planned));
    if (line.planned && ++planned == reached) break;
  }
  if (in_hand) lines.push_back(std::move(in_hand_));
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() && (lines[i].empty() || lines[i].back() != '\n')) text += "\n";
  }
  host_.out(text);
  waiting_.clear();
  in_hand_.clear();
}

}  // namespace orvane
