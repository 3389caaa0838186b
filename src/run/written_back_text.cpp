/*
 * Builds the one-line message for a change that was written over, reapplied or restored. Phrases
 * shared by several outcomes are put together first, then a switch on w.by picks the wording and
 * the remedy: wait for the next run, give a command, or nothing. The text carries no program
 * prefix and no line end, so the caller adds both.
 */
#include "run/written_back_text.h"

#include <cctype>

namespace orvane {

std::string reapply_command(const WrittenBack& w, std::string_view journal_option) {
  // Run and record are joined by a colon, so record 12 of run R gives --reapply=R:12, which
  // narrows the command to that one change.
  std::string command = "--reapply=" + w.run + ":" + std::to_string(w.change.users_record);
  if (!journal_option.empty()) command.append(" ").append(journal_option);
  return command;
}

std::string written_back_text(HostConsole& console, const WrittenBack& w,
                              std::string_view journal_option) {
  // A named journal is repeated here because a run without that option would not find this change.
  const std::string next_run = journal_option.empty()
                                   ? "the next run"
                                   : "the next run with " + console.shown(journal_option);
  const std::string record = "USERS record " + std::to_string(w.change.users_record) + " (" +
                             console.shown(w.name_now) + ")";
  const std::string before = std::to_string(w.level_before);
  // Starts with a space and has no closing punctuation, so each case can go on with a comma, colon
  // or semicolon: "... since run R set 30, not by ...".
  const std::string set = " since run " + w.run + " set " + std::to_string(w.level_after);
  switch (w.by) {
    case WrittenBackBy::kCutShort:
      return record + ": reapply " + w.run + " of " + w.run_started +
             " was cut short before it set " + std::to_string(w.level_after);
    case WrittenBackBy::kSession:
      return record + " is back at level " + before + "; run " + w.run + " of " + w.run_started +
             " set " + std::to_string(w.level_after) +
             ". A session of the board wrote it back since: " + next_run + " writes it again.";
    // The phrase for the next run opens a sentence here, so its first letter is raised: "the next
    // run" becomes "The next run".
    case WrittenBackBy::kStaleCopy:
      return record + " is back at level " + before + set +
             ", its last conference back too, with no session of the board since: the board's "
             "editor saved a copy it read before the run. " +
             std::string(1, static_cast<char>(std::toupper(next_run[0]))) + next_run.substr(1) +
             " writes it again.";
    case WrittenBackBy::kNotSession:
      return record + " is back at level " + before + set +
             ", not by a session of the board: the board's editor or the sysop put it back; " +
             reapply_command(w, console.shown(journal_option)) + " writes it again";
    // Two runs are named: w.run set the level, while w.kept_by found it put back.
    case WrittenBackBy::kKept:
      return record + " is back at level " + before + set +
             ": the board's editor or the sysop put it back, as run " + w.kept_by +
             " found, and a session of the board wrote it since; " +
             reapply_command(w, console.shown(journal_option)) + " writes it again";
    case WrittenBackBy::kOverSession:
      return record + " was written over" + set + ": it holds level " +
             std::to_string(w.level_now) + ", and a session of the board wrote it since; " +
             reapply_command(w, console.shown(journal_option)) + " writes it again";
    // Here w.run is the run that applied the change again, so undoing it brings back level_before.
    case WrittenBackBy::kReapplied:
      return record + " was set to " + std::to_string(w.level_after) + " again by run " + w.run +
             ": level " + before +
             " had been written back over it; if that level was the sysop's, --undo=" + w.run +
             " puts it back" +
             (journal_option.empty() ? std::string() : " " + console.shown(journal_option));
    case WrittenBackBy::kRestored:
      return record + " holds a restored copy: " +
             (w.restored_file ? std::string("USERS was restored from a copy")
                              : std::string("its times on went back")) +
             set + "; nothing is written again";
  }
  // Reached only when w.by matches no case above; the text then names just the record and its
  // user.
  return record;
}

}  // namespace orvane
