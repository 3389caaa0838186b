// What a journal must say of a board: every byte a run changed in the user
// files stands in one of its sound change lines.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "test_support.h"

namespace orvane::test {

// The bytes of each user file, by its label (USERS, USERS.INF), that the
// whole change lines of a journal name, and how many whole lines fail their
// checksum.
struct JournaledBytes {
  std::map<std::string, std::set<std::uint64_t>> named;
  std::size_t unsound = 0;
};
JournaledBytes journaled_bytes(std::string_view journal);

// The first byte of USERS or USERS.INF that differs between `before` and
// `after` and that no whole, sound change line of `journal` names; "" when
// every one is named.
std::string unjournaled_byte(const Files& before, const Files& after, const Bytes& journal);

}  // namespace orvane::test
