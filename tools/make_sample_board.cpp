// Writes the sample board into the directory given as the one argument.
#include <cstdio>
#include <exception>

#include "sample_board.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_board DIR\n");
    return 2;
  }
  try {
    orvane::sample::write_sample_board(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_board: %s\n", e.what());
    return 1;
  }
  return 0;
}
