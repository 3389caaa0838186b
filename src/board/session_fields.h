// What a session of the board moves on in its caller's USERS record when
// it writes the record back (at log-off, or when the caller opens a door):
// the number of times on, one higher, and the last date and time on. The
// board's user editor leaves them as they were; a backup holds them as
// they were then.
//
//   offset  width  field
//    87     6      last date on, YYMMDD
//    93     5      last time on, HH:MM
//   108     2      number of times on, a 16-bit counter
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orvane {

inline constexpr std::uint64_t kUsersLastOnOffset = 87;
inline constexpr std::size_t kUsersLastOnWidth = 11;
inline constexpr std::uint64_t kUsersTimesOnOffset = 108;

// A record's session fields at one moment.
struct SessionMark {
  std::uint16_t times_on = 0;
  std::array<std::uint8_t, kUsersLastOnWidth> last_on = {};
  bool operator==(const SessionMark&) const = default;
};

// The session fields of a whole USERS record.
SessionMark session_mark(std::span<const std::uint8_t> record);

// What the board's sessions did to a record between two marks.
enum class SessionsSince {
  kNone,     // no session wrote it: the same times on
  kLater,    // a later session wrote it: the times on grew, by less than 32,768
  kEarlier,  // it went back in time: a copy from before, restored
};
SessionsSince sessions_since(const SessionMark& then, const SessionMark& now);

}  // namespace orvane
