// The board's record locks: on a networked board a node locks a caller's
// USERS record (its 400 bytes) while it writes it, and so does the board's
// editor for its save; under DOSBox-X the lock is a classic fcntl lock of
// the host file. The real binary writes a user's fields under a lock of its
// own on that record, waits a little for the board's, and leaves the change
// pending when the board holds it longer.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "messages.h"
#include "test_support.h"

namespace orvane::test {
namespace {

const std::vector<std::string> kArgs = {"C:\\PCB\\PCBoard.DAT"};
constexpr std::uint16_t kJohn = 12;  // the sample board's first pending change

// A classic write lock on USERS record `record`, as DOSBox-X takes the
// board's; released when the file is closed.
// Record 0: the whole file.
int lock_record(const std::string& users, std::uint16_t record) {
  const int fd = ::open(users.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = record == 0 ? 0 : (record - 1) * 400;
  lock.l_len = record == 0 ? 0 : 400;
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

ProcessRun run(const TempDir& dir, const std::vector<std::string>& args = kArgs) {
  return run_orvane(dir.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + dir.path() + "/C"}, args);
}

TEST(RecordLockTest, ARecordTheBoardHoldsIsLeftPendingAndWrittenOnceItIsFree) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  const Bytes users_before = read_file(dir.path() + "/" + kUsers);
  const Bytes inf_before = read_file(dir.path() + "/" + kUsersInf);
  const int held = lock_record(dir.path() + "/" + kUsers, kJohn);
  ASSERT_GE(held, 0);

  const ProcessRun check = run(dir, {"--check", kArgs[0]});
  EXPECT_NE(check.out.find("  BEL.USE record 2: \"JOHN DOE\" level 30: USERS record 12 is locked "
                           "by another process (the board writing it); a run waits for it\n"),
            std::string::npos)
      << check.out;

  const ProcessRun locked = run(dir);
  EXPECT_EQ(locked.status, 0) << locked.err;
  const std::string john_left =
      "Changing JOHN DOE .......\nThe board is writing this user's record, Continuing with next "
      "user.\n";
  EXPECT_NE(locked.out.find(john_left), std::string::npos) << locked.out;
  EXPECT_NE(locked.out.find("2 change(s) applied, 3 left pending for the next run.\n"),
            std::string::npos)
      << locked.out;
  // Not a byte of his records is written; the other users' are.
  const Bytes users = read_file(dir.path() + "/" + kUsers);
  EXPECT_TRUE(std::equal(users.begin() + 11 * 400, users.begin() + 12 * 400,
                         users_before.begin() + 11 * 400));
  const Bytes list = read_file(dir.path() + "/" + kChangeList);
  EXPECT_EQ(list[2 * 62], 0) << "his change stays pending";
  ::close(held);

  const ProcessRun free = run(dir);
  EXPECT_EQ(free.status, 0) << free.err;
  EXPECT_NE(free.out.find("Changing JOHN DOE .........Complete!\n"), std::string::npos) << free.out;
  // Both files as a run with no lock in the way leaves them.
  TempDir plain;
  sample::write_sample_board(plain.path());
  ASSERT_EQ(run(plain).status, 0);
  EXPECT_TRUE(read_file(dir.path() + "/" + kUsers) == read_file(plain.path() + "/" + kUsers));
  EXPECT_TRUE(read_file(dir.path() + "/" + kUsersInf) == read_file(plain.path() + "/" + kUsersInf));
  EXPECT_TRUE(inf_before.size() == read_file(dir.path() + "/" + kUsersInf).size());
}

// Held for the milliseconds of the board's own write, the lock is waited for.
TEST(RecordLockTest, ALockHeldForMillisecondsIsWaitedFor) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t board = ::fork();
  ASSERT_GE(board, 0);
  if (board == 0) {
    const int fd = lock_record(dir.path() + "/" + kUsers, kJohn);
    const char byte = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::usleep(80 * 1000);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const ProcessRun outcome = run(dir);
  int status = 0;
  ::waitpid(board, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("Changing JOHN DOE .........Complete!\n"), std::string::npos)
      << outcome.out;
  EXPECT_EQ(read_file(dir.path() + "/" + kUsers)[11 * 400 + 107], 30);
}

// A lock that stays on the whole file (a process stuck in its write)
// costs a run a couple of seconds in all, not half a second a change:
// every change is left pending, and nothing is written.
TEST(RecordLockTest, AWholeFileLockedCostsTheRunSecondsNotAWaitPerChange) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  // A change of each of nine users a run may write: four and a half
  // seconds of waits, at half a second each.
  Bytes list = sample::change_list_header();
  for (const char* name : {"ROBERT KLINE", "ANNA LINDQVIST", "DAVID O'NEIL", "KAREN WOODS",
                           "JOHNNY B", "2LIVE CREW", "SUSAN HOLT", "WALTER ZIMMER", "JOHN DOE"}) {
    const Bytes change = sample::change_record(0, 25, name, 0);
    list.insert(list.end(), change.begin(), change.end());
  }
  sample::write_file(dir.path() + "/" + kChangeList, list);
  const Files before = snapshot(dir.path());
  const int held = lock_record(dir.path() + "/" + kUsers, 0);
  ASSERT_GE(held, 0);
  const auto start = std::chrono::steady_clock::now();
  const ProcessRun locked = run(dir);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(held);
  EXPECT_EQ(locked.status, 0) << locked.err;
  EXPECT_NE(locked.out.find("0 change(s) applied, 9 left pending for the next run.\n"),
            std::string::npos)
      << locked.out;
  std::size_t told = 0;
  for (std::size_t at = 0; (at = locked.out.find("The board is writing", at)) != std::string::npos;
       ++at)
    ++told;
  EXPECT_EQ(told, 9u);
  EXPECT_LT(seconds, 3.5);
  const Files after = snapshot(dir.path());
  EXPECT_TRUE(after.at(kUsers) == before.at(kUsers));
  EXPECT_TRUE(after.at(kUsersInf) == before.at(kUsersInf));
  EXPECT_TRUE(after.at(kChangeList) == before.at(kChangeList));
}

// An undo is no weaker: the record the board holds is left, and named.
TEST(RecordLockTest, AnUndoLeavesARecordTheBoardHolds) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  ASSERT_EQ(run(dir).status, 0);
  const int held = lock_record(dir.path() + "/" + kUsers, kJohn);
  ASSERT_GE(held, 0);
  const ProcessRun undo = run(dir, {"--undo", kArgs[0]});
  ::close(held);
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_NE(undo.out.find("Putting back JOHN DOE, USERS record 12, level 30 -> 10 ..\n"
                          "The board is writing this user's record, Continuing with next user.\n"),
            std::string::npos)
      << undo.out;
  EXPECT_NE(undo.out.find("Finished!, 2 change(s) put back, 1 left as they are.\n"),
            std::string::npos)
      << undo.out;
  EXPECT_EQ(read_file(dir.path() + "/" + kUsers)[11 * 400 + 107], 30);
}

}  // namespace
}  // namespace orvane::test
