// Changes written over since their run: applied by a run, then the record
// written again by another program. The board's own session writes back
// the copy it read when its caller logged on (so a change applied while he
// was on, or typed his password, is lost at log-off), and moves the
// record's session fields on; the board's user editor writes its copy back
// and leaves them; a restored backup puts them back in time. Only the
// first comes back by itself: the others are the sysop's to judge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/user_files.h"
#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"
#include "journal/change_line.h"

namespace orvane {

// How far back the changes written back are looked for: a day of runs.
inline constexpr std::int64_t kWrittenBackWindowSeconds = 24 * 60 * 60;

// How the record came to hold what it holds now.
enum class WrittenBackBy {
  kSession,      // back at the level before, written by a later session of the board
  kNotSession,   // back at the level before with no session since: the editor, or the sysop
  kOverSession,  // a later session left a level neither the change's nor the one before it
  kRestored,     // a copy from before, restored: its session fields, or another record's,
                 // went back in time, or another file stands at USERS's path
  // Back at the level before with no session since, and a field the change
  // moved that the editor does not edit (the last conference) back too: the
  // editor saved a copy it read before the run.
  kStaleCopy,
  // Back at the level before, as a run judged it the editor's or the sysop's
  // doing (a kept line), and written back by a session since: it stays.
  kKept,
  kCutShort,  // a reapply cut short before it wrote every field
  // Not written back: a run applied again what a session wrote back, and it
  // stands. In the bytes a session that kept the change and a demotion by
  // the sysop between two runs look alike; this names the re-apply.
  kReapplied,
};

struct WrittenBack {
  std::string run;          // the id of the run that applied it
  std::string run_started;  // its start line's time
  JournalChange change;     // as the run journaled it
  std::string name_now;     // the USERS record's name, less its padding
  std::uint8_t level_before = 0;
  std::uint8_t level_after = 0;
  std::uint8_t level_now = 0;
  WrittenBackBy by = WrittenBackBy::kSession;
  // The run that judged it the sysop's (a kept line); empty when none did.
  std::string kept_by;
  // Restored: by the whole file (another file at USERS's path, or another
  // record gone back in time), not by its own session fields.
  bool restored_file = false;
  bool cut_short() const { return by == WrittenBackBy::kCutShort; }
  // A run writes it again by itself: the bytes show a session, a stale copy
  // of the editor or a reapply cut short wrote it back.
  bool comes_back() const {
    return by == WrittenBackBy::kSession || by == WrittenBackBy::kStaleCopy ||
           by == WrittenBackBy::kCutShort;
  }
  // The sysop's to judge, and a run judges it so once: a put-back of the
  // editor or the sysop, or a restored copy, not yet judged.
  bool to_keep() const {
    return kept_by.empty() && (by == WrittenBackBy::kNotSession || by == WrittenBackBy::kRestored);
  }
};

// The changes of the journal at the host path `journal` (none when it is
// empty or missing) written over since, newest first: of each USERS
// record, the last change of a run or reapply not undone whose batch
// committed and that set a level, when the record holds the same user it
// held then (by its journaled name; a change by alias journaled without it
// is passed over) and one of WrittenBackBy holds (kReapplied: the last
// change is a run's own re-apply, and the record holds its level); and the changes of a
// reapply cut short before its batch committed whose record still holds
// some field's bytes before. A change journaled without the record's
// session fields (by an earlier version) is only ever kNotSession. A
// change a later run judged the sysop's (a kept line) is never kSession nor
// kOverSession: kKept. Only runs of the last kWrittenBackWindowSeconds
// count, every change line of them, read from the journal's end back to
// them. Fails when the journal, a record or USERS's identity cannot be
// read.
Status find_written_back(HostPaths& paths, const BoardPaths& board, const std::string& journal,
                         UserFiles& files, std::vector<WrittenBack>& found);

}  // namespace orvane
