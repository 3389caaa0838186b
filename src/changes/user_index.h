// The board's name index: which USERS record holds a user.
//
// The board keeps 26 files, PCBNDX.A to PCBNDX.Z, in the directory of line 28
// of PCBoard.DAT. Each is a run of 27-byte entries with no header:
//
//   offset  width  field
//    0      2      record_number   the user's record in USERS, from 1
//    2      25     name            blank-padded, no terminator
//
// A name that starts with a letter is kept in that letter's file; one that
// starts with a character before "A" in PCBNDX.A; any other in PCBNDX.Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "driver/run_state.h"
#include "host/status.h"

namespace orvane {

inline constexpr std::size_t kIndexEntrySize = 27;
inline constexpr std::size_t kIndexNameOffset = 2;
inline constexpr std::size_t kIndexNameWidth = 25;
static_assert(kIndexNameOffset + kIndexNameWidth == kIndexEntrySize);

// The letter of the index file that holds names starting with `first`.
char index_file_letter(char first);

// The normalized DOS name of the index file for `name`: the prefix, "PCBNDX."
// and the letter.
std::string index_file_path(const BoardPaths& board, std::string_view name);

// True when the entry's 25 name bytes are `name` followed only by blanks or NULs.
bool index_name_matches(std::span<const std::uint8_t, kIndexNameWidth> entry_name,
                        std::string_view name);

// Sets record_number of state.current to the number of the first entry whose
// name matches, or to 0 (telling the console) when there is none or it holds 0.
// Fails when the index file cannot be opened or read.
Status lookup_user_number(RunState& state);

}  // namespace orvane
