// The floors under the job: exactly the writes made durable that a run must
// make, on the board's own files, and nothing else.
//
//   floor BOARD APPLIED_CHANGES            one change at a time: per change
//                                          one small write and one sync each
//                                          of USERS, USERS.INF and BEL.USE
//   floor BOARD APPLIED_CHANGES BATCH      in batches of BATCH changes: per
//                                          change the eight small writes of a
//                                          change (five into USERS, one into
//                                          USERS.INF, two into BEL.USE), per
//                                          batch one sync of each file
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int fds[3];
const char* names[3];

bool put(int file, off_t at, std::size_t length) {
  static const char bytes[25] = {'x'};
  if (::pwrite(fds[file], bytes, length, at) == static_cast<ssize_t>(length)) return true;
  std::perror(names[file]);
  return false;
}

bool sync(int file) {
  if (::fsync(fds[file]) == 0) return true;
  std::perror(names[file]);
  return false;
}

off_t users_at(long c) {
  return (c * 7919 % 65535) * 400;
}
off_t inf_at(long c) {
  return 16 + 34 + (c * 7919 % 65535) * 59;
}
off_t list_at(long c) {
  return 62 * (1 + c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: floor BOARD APPLIED_CHANGES [BATCH]\n");
    return 2;
  }
  const std::string board = argv[1];
  const long applied = std::atol(argv[2]);
  const long batch = argc == 4 ? std::atol(argv[3]) : 0;
  const std::string paths[] = {board + "/C/PCB/MAIN/USERS", board + "/C/PCB/MAIN/USERS.INF",
                               board + "/C/BELMARQ/BEL.USE"};
  for (int i = 0; i < 3; ++i) {
    names[i] = paths[i].c_str();
    fds[i] = ::open(names[i], O_RDWR);
    if (fds[i] < 0) {
      std::perror(names[i]);
      return 1;
    }
  }
  if (batch == 0) {
    for (long c = 0; c < applied; ++c) {
      if (!put(0, users_at(c), 1) || !sync(0) || !put(1, inf_at(c), 1) || !sync(1) ||
          !put(2, list_at(c), 1) || !sync(2)) {
        return 1;
      }
    }
    return 0;
  }
  for (long first = 0; first < applied; first += batch) {
    const long end = std::min(applied, first + batch);
    for (long c = first; c < end; ++c) {
      const off_t base = users_at(c);
      if (!put(0, base, 25) || !put(0, base + 100, 1) || !put(0, base + 107, 1) ||
          !put(0, base + 192, 1) || !put(0, base + 398, 2) || !put(1, inf_at(c), 25)) {
        return 1;
      }
    }
    if (!sync(0) || !sync(1)) return 1;
    for (long c = first; c < end; ++c) {
      if (!put(2, list_at(c) + 60, 2)) return 1;
    }
    if (!sync(2)) return 1;
    for (long c = first; c < end; ++c) {
      if (!put(2, list_at(c), 2)) return 1;
    }
  }
  return sync(2) ? 0 : 1;
}
