// Writes the sample board into the directory given as the one argument.
#include <cstdio>
#include <exception>
#include <string_view>

#include "sample_board.h"

int main(int argc, char** argv) {
  // Defaults to an empty view, so the tests below also work without an argument.
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "-h" || first == "--help") {
    std::printf(
        "usage: make_sample_board DIR\n"
        "Writes the sample board (PCBoard's files under DIR/C/PCB, Belmarq's\n"
        "BEL.USE under DIR/C/BELMARQ) for orvane's quick start and tests.\n");
    return 0;
  }
  // A leading dash is refused so that a mistyped option does not become a directory name.
  if (argc != 2 || first.starts_with('-')) {
    std::fprintf(stderr, "usage: make_sample_board DIR\n");
    return 2;
  }
  // Files written before a failure stay on disk.
  try {
    orvane::sample::write_sample_board(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_board: %s\n", e.what());
    return 1;
  }
  return 0;
}
