// The core of a run of field writes planned from the journal (--undo,
// --reapply, a run's own re-apply): where a journaled change's records lie
// now and what they hold, what each of its fields holds against what its
// run wrote, and the one guard of the write. Each caller adds its own
// rules (an undo: what later runs wrote, what an undo cut short put back;
// a re-apply: how a field counts as its bytes before).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/user_files.h"
#include "board/who_is_on.h"
#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"
#include "journal/change_line.h"

namespace orvane {

// Which way a field run writes a change's fields: back to their bytes
// before its run (an undo), or to its run's bytes again (a re-apply).
enum class FieldRunWay { kPutBack, kWriteAgain };

// What a field holds now, for a write the way `way` goes.
enum class FieldNow {
  kAlready,  // the bytes the write would give it
  kFrom,     // the bytes the write goes from (an undo: the run's; a re-apply: those before)
  kTorn,     // a mix of the two, byte by byte (only where its batch may not have committed)
  kOther,    // anything else: another's doing since
};
FieldNow field_now(const FieldWrite& w, std::span<const std::uint8_t> now, FieldRunWay way,
                   bool may_be_torn);

// A journaled change's records as they are now, the batch's planned bytes
// laid over them.
struct RecordNow {
  Landing landing;       // where its fields lie now
  UserTarget target;     // the record as a run's decision sees it (its level, its alias)
  RecordBytes bytes;     // the USERS record, and the USERS.INF name where it writes one
  std::string name_now;  // the USERS name, less its padding

  // What field `w` of the change holds now; empty for one outside the record.
  std::span<const std::uint8_t> of(const FieldWrite& w) const;
};

// Reads the records of `c` as they are now into `now`. `left` gets why the
// change is left when they are not where its run found them (its USERS
// record outside USERS, its USERS.INF record elsewhere). Fails when a file
// cannot be read.
Status read_record_now(UserFiles& files, const PlannedBytes& planned, const JournalChange& c,
                       RecordNow& now, std::string& left);

// The one guard of a field run's write to the record `now` at `level`,
// with every name the user is known by (`name`, `also`): the sysop's line
// (unless allowed), then who is on. `left` gets the clause of why not
// (guard_clause, with `allowing`), `node` the node the user is on. Who is
// on is read into `who` at the first ask. Fails when it cannot be read.
struct FieldGuard {
  HostPaths& paths;
  const BoardPaths& board;
  std::optional<WhoIsOn>& who;
  bool allow_sysop_level = false;
  std::string_view allowing;  // what --allow-sysop-level does for it; empty: nothing
};
Status guard_field_write(const FieldGuard& guard, const RecordNow& now, std::string_view name,
                         std::string_view also, std::uint8_t level, std::string& left,
                         unsigned& node);

}  // namespace orvane
