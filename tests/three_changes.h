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
};
extern const std::vector<Pending> kPending;

void write_board(const std::string& root);
void write_files(const std::string& root, const Files& files);
// The files with every field a change may write blanked out.
Files masked(Files files);
// Where two sets of files first differ; empty when they do not.
std::string difference(const Files& a, const Files& b);

}  // namespace orvane::test
