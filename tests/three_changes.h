// The board of the fault and crash tests: the sample board with three
// pending changes, a hit, a miss and a hit, whose every byte to be written
// differs from what the user records hold.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace orvane::test {

struct Pending {
  std::uint16_t block;
  std::uint16_t record;  // 0: not on the board
  std::string name;
  std::uint8_t security;
  bool operator==(const Pending&) const = default;
};
extern const std::vector<Pending> kPending;
// Several batches' worth, with a miss, an invalid name, and the same user
// twice: record 0 and an empty name are not on the board.
extern const std::vector<Pending> kSeveral;

void write_board(const std::string& root, const std::vector<Pending>& pending = kPending);
void write_files(const std::string& root, const Files& files);
// The files with every field a change may write blanked out.
Files masked(Files files, const std::vector<Pending>& pending = kPending);
// The order of each user's changes, in a state of the files: for every user
// on the board, while any of the user's changes reads pending, the user's
// last change reads pending too; once all read done, the user files hold the
// last one's name and level, as its record reads now. Empty when it holds,
// else what breaks it.
std::string order_broken(const Files& state, const std::vector<Pending>& pending);
// Where two sets of files first differ; empty when they do not.
std::string difference(const Files& a, const Files& b);

}  // namespace orvane::test
