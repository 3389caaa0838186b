// The floor under the job: exactly the writes made durable that a run must
// make, per applied change one small write and one sync each of USERS,
// USERS.INF and BEL.USE, on the board's own files, and nothing else.
//
//   floor BOARD APPLIED_CHANGES
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor BOARD APPLIED_CHANGES\n");
    return 2;
  }
  const std::string board = argv[1];
  const long applied = std::atol(argv[2]);
  const std::string paths[] = {board + "/C/PCB/MAIN/USERS", board + "/C/PCB/MAIN/USERS.INF",
                               board + "/C/BELMARQ/BEL.USE"};
  int fds[3];
  for (int i = 0; i < 3; ++i) {
    fds[i] = ::open(paths[i].c_str(), O_RDWR);
    if (fds[i] < 0) {
      std::perror(paths[i].c_str());
      return 1;
    }
  }
  const char byte = 'x';
  for (long c = 0; c < applied; ++c) {
    const off_t at[3] = {(c * 7919 % 65535) * 400, 16 + 34 + (c * 7919 % 65535) * 59, 62 * (1 + c)};
    for (int i = 0; i < 3; ++i) {
      if (::pwrite(fds[i], &byte, 1, at[i]) != 1 || ::fsync(fds[i]) != 0) {
        std::perror(paths[i].c_str());
        return 1;
      }
    }
  }
  return 0;
}
