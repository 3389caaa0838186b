#include "board/session_fields.h"

#include <algorithm>

#include "board/bytes.h"

namespace orvane {

SessionMark session_mark(std::span<const std::uint8_t> record) {
  SessionMark mark;
  mark.times_on = get_u16(record, kUsersTimesOnOffset);
  std::copy_n(record.begin() + kUsersLastOnOffset, kUsersLastOnWidth, mark.last_on.begin());
  return mark;
}

SessionsSince sessions_since(const SessionMark& then, const SessionMark& now) {
  // The counter wraps: a growth of less than half its range is sessions.
  const std::uint16_t grew = static_cast<std::uint16_t>(now.times_on - then.times_on);
  if (grew != 0) return grew < 0x8000 ? SessionsSince::kLater : SessionsSince::kEarlier;
  // YYMMDDHH:MM reads in the order of time, within a century.
  return std::lexicographical_compare(now.last_on.begin(), now.last_on.end(), then.last_on.begin(),
                                      then.last_on.end())
             ? SessionsSince::kEarlier
             : SessionsSince::kNone;
}

}  // namespace orvane
