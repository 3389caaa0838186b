// The board's two user files, edited in place for one change.
//
// USERS: 400-byte records, no header; record n at (n - 1) * 400. Written:
//   offset  width  field
//    0      25     name                  blank-padded, no terminator
//   107     1      security_level
//   192     1      last_conference       0
//   385     4      (read) the user's record number in USERS.INF
//   398     2      last_conference_wide  0
//
// USERS.INF: a 16-byte header (application_count, 16-bit, at 10;
// user_record_size, 32-bit, at 12), application_count 34-byte entries, then
// user records of user_record_size bytes; record r at
// 16 + 34 * application_count + (r - 1) * user_record_size. Written: its
// first 25 bytes, the blank-padded name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "driver/run_state.h"
#include "host/status.h"

namespace orvane {

inline constexpr std::uint64_t kUsersRecordSize = 400;
inline constexpr std::uint64_t kUsersNameOffset = 0;
inline constexpr std::uint64_t kUsersSecurityOffset = 107;
inline constexpr std::uint64_t kUsersLastConferenceOffset = 192;
inline constexpr std::uint64_t kUsersInfRecordOffset = 385;
inline constexpr std::uint64_t kUsersLastConferenceWideOffset = 398;
inline constexpr std::uint64_t kUsersInfHeaderSize = 16;
inline constexpr std::uint64_t kUsersInfApplicationCountOffset = 10;
inline constexpr std::uint64_t kUsersInfRecordSizeOffset = 12;
inline constexpr std::uint64_t kUsersInfApplicationSize = 34;
inline constexpr std::size_t kPaddedNameSize = 25;

// The name followed by blanks up to 25 bytes; the first 25 of a longer name.
std::array<std::uint8_t, kPaddedNameSize> pad_name(std::string_view name);

// The user's records in both files, opened and checked, not yet written.
struct UserRecords {
  std::unique_ptr<File> users;
  std::uint64_t users_offset = 0;
  std::unique_ptr<File> users_inf;
  std::uint64_t users_inf_record = 0;  // counted from 1
  std::uint64_t users_inf_offset = 0;
};

// Opens USERS and USERS.INF for record_number of state.current and checks
// that its records lie wholly inside both files. `inside` is false when one
// does not (the console told why and the change is left pending). Fails when
// a file cannot be opened or read. Writes nothing.
Status open_user_records(RunState& state, UserRecords& records, bool& inside);

// Write the change into each file and make it durable.
Status update_users_record(RunState& state, UserRecords& records);
Status update_users_inf_record(RunState& state, UserRecords& records);

// All of the above, for one change: `applied` is true once both files hold it
// durably.
Status apply_user_change(RunState& state, bool& applied);

// What apply_user_change would do, told and not done: opens and checks the
// same way and writes nothing. `preview` is empty when a record lies outside
// a file (the console told why).
Status preview_user_change(RunState& state, std::string& preview);

}  // namespace orvane
