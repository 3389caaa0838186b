// The change line of the journal: one change, every field it writes.
//
//   change  block=N name=NAME [by=alias] level=L users_record=R inf_record=I
//           field=FILE:OFFSET:BEFORE[:AFTER] ... [holder=NAME session=TIMES:LAST]
//
// FILE is USERS or USERS.INF; OFFSET is from the start of the file; BEFORE
// and AFTER are the field's bytes in lowercase hex, AFTER left out when it
// equals BEFORE. The fields are those a change writes (UserField), each in
// the user's own record. HOLDER is the name the USERS record held before
// the change (the user's own, for a change by alias), TIMES and LAST its
// times on and its last date and time on then (LAST in hex): what a later
// run compares to tell the board's session writing the record back from
// the sysop's own write. Lines of earlier versions have neither.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/session_fields.h"
#include "board/user_files.h"
#include "journal/journal_line.h"

namespace orvane {

// One change, as the journal tells it.
struct JournalChange {
  std::uint64_t block = 0;  // its record in BEL.USE; 0 for one an undo or a re-apply wrote
  std::string name;         // as BEL.USE gives it; written as journal_text records it
  unsigned level = 0;
  std::uint64_t users_record = 0;
  std::uint64_t inf_record = 0;
  std::vector<FieldWrite> writes;
  bool by_alias = false;  // it came by the user's alias: `name` is the alias
  // The record before the change: its USERS name and its session fields;
  // nullopt on a line of an earlier version.
  std::optional<std::string> holder;
  std::optional<SessionMark> session;

  // Whom the record held when the change was made: the journaled holder,
  // else (a line of an earlier version) the change's own name; nullopt for
  // such a change by alias, which names him only by the holder.
  std::optional<std::string> holder_name() const {
    if (holder) return holder;
    if (by_alias) return std::nullopt;
    return name;
  }
};

// Writes the fields of `change` onto a change line begun on `line`, its
// name as `name_text` (journal_text of the name).
void encode_change(const JournalChange& change, std::string_view name_text,
                   JournalLineWriter& line);

// The change a change line tells; nullopt when it is not one orvane
// writes: a number out of range, a field of another place or width, or no
// field at all. A USERS field is known by its place in the user's record;
// the USERS.INF name is placed by the caller, who knows the file's header.
// Its text is unescaped as its run's start line says.
std::optional<JournalChange> decode_change(const JournalLineView& line, JournalEscapes escapes);

}  // namespace orvane
