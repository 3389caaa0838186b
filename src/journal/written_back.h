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

// The most change lines, the newest, that are looked at.
inline constexpr std::size_t kWrittenBackLines = 10000;

// How the record came to hold what it holds now.
enum class WrittenBackBy {
  kSession,      // back at the level before, written by a later session of the board
  kNotSession,   // back at the level before with no session since: the editor, or the sysop
  kOverSession,  // a later session left a level neither the change's nor the one before it
  kRestored,     // its session fields went back in time: a copy from before, restored
  kCutShort,     // a reapply cut short before it wrote every field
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
  bool cut_short() const { return by == WrittenBackBy::kCutShort; }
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
// session fields (by an earlier version) is only ever kNotSession. Fails
// when the journal or a record cannot be read. With `since` (UTC seconds),
// only runs that started then or later count.
Status find_written_back(HostPaths& paths, const BoardPaths& board, const std::string& journal,
                         UserFiles& files, std::vector<WrittenBack>& found,
                         std::optional<std::int64_t> since = std::nullopt);

}  // namespace orvane
