// What a journal must say of a board: every byte a run changed in the user
// files stands in one of its sound change lines.
#pragma once

#include <string>

#include "test_support.h"

namespace orvane::test {

// The first byte of USERS or USERS.INF that differs between `before` and
// `after` and that no whole, sound change line of `journal` names; "" when
// every one is named.
std::string unjournaled_byte(const Files& before, const Files& after, const Bytes& journal);

}  // namespace orvane::test
