// Changes a program wrote back: applied by a run, then overwritten by a copy
// of the record read before the run (the board's user editor open during
// it, a node's caller logging off), so that the record holds again exactly
// the level it held before, its dirty flag clear.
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

struct WrittenBack {
  std::string run;          // the id of the run that applied it
  std::string run_started;  // its start line's time
  JournalChange change;     // as the run journaled it
  std::string name_now;     // the USERS record's name, less its padding
  std::uint8_t level_before = 0;
  std::uint8_t level_after = 0;
  bool cut_short = false;  // a reapply cut short before it wrote every field
};

// The changes of the journal at the host path `journal` (none when it is
// empty or missing) that were written back since, newest first: changes
// of runs and reapplies that are not undone, whose batch committed, that
// set a level, whose USERS record (in `files`, open) holds that user at
// the level before the run with bit 0 of byte 100 clear, and that no later
// change line of a committed batch touches; and the changes of a reapply
// cut short before its batch committed whose USERS record still holds some
// field's bytes before. Fails when the journal or a record cannot be read.
// With `since` (UTC seconds), only runs that started then or later count.
Status find_written_back(HostPaths& paths, const BoardPaths& board, const std::string& journal,
                         UserFiles& files, std::vector<WrittenBack>& found,
                         std::optional<std::int64_t> since = std::nullopt);

}  // namespace orvane
