// The real binary against other processes acting at the worst moments: a
// second run, Belmarq rewriting a record while it is marked, and a signal
// half-way through a list. The slow-disk shim stretches the syncs so that
// each moment is wide enough to hit every time.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "board/bytes.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

const std::vector<std::string> kArgs = {"C:\\PCB\\PCBoard.DAT"};

// The board's environment; with `sync_ms`, every sync of a file named
// `slow_file` (of every file, when empty) takes that long.
std::vector<std::string> board_env(const std::string& root, int sync_ms = 0,
                                   const std::string& slow_file = "") {
  std::vector<std::string> env = {"ORVANE_DRIVE_C=" + root + "/C"};
  if (sync_ms > 0) {
    env.push_back("LD_PRELOAD=" + slow_sync_library());
    env.push_back("SLOW_SYNC_MS=" + std::to_string(sync_ms));
    env.push_back("SLOW_SYNC_FILE=" + slow_file);
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  }
  return env;
}

void write_changes(const std::string& root, const std::vector<Bytes>& records) {
  Bytes list = sample::change_list_header();
  for (const Bytes& r : records)
    list.insert(list.end(), r.begin(), r.end());
  sample::write_file(root + "/" + kChangeList, list);
}

// Waits until `ready` holds, for at most 20 s.
bool wait_for(const std::function<bool()>& ready) {
  for (int i = 0; i < 20000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The exclusive lock on a directory, held by this process while it lives.
class HeldLock {
 public:
  explicit HeldLock(const std::string& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~HeldLock() { ::close(fd_); }
  bool take() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  // True when another process holds it; never holds it itself.
  bool held_elsewhere() {
    if (!take()) return true;
    ::flock(fd_, LOCK_UN);
    return false;
  }

 private:
  int fd_;
};

TEST(OneRunAtATimeTest, ASecondRunSaysSoAndTouchesNothing) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  const std::string belmarq = dir.path() + "/" + kBelmarqDir;
  ASSERT_EQ(::symlink(belmarq.c_str(), (dir.path() + "/BELMARQ-LINK").c_str()), 0);
  const Files before = snapshot(dir.path());
  HeldLock held(belmarq);
  ASSERT_TRUE(held.take());

  const struct {
    const char* label;
    std::string cwd;
  } cases[] = {
      {"from Belmarq's directory", belmarq},
      {"through a symbolic link to it", dir.path() + "/BELMARQ-LINK"},
      {"through a path that climbs back into it", belmarq + "/../BELMARQ"},
  };
  for (const auto& c : cases) {
    ProcessRun second = run_orvane(c.cwd, board_env(dir.path()), kArgs);
    EXPECT_EQ(second.status, 75) << c.label;
    EXPECT_EQ(second.out, "") << c.label;
    EXPECT_EQ(second.err, "orvane: another run is working on " + belmarq + "\n") << c.label;
    EXPECT_EQ(difference(snapshot(dir.path()), before), "") << c.label;
  }
  // A timer's quiet run stays silent while a sysop's run is going.
  ProcessRun quiet = run_orvane(belmarq, board_env(dir.path()), {"-q", kArgs[0]});
  EXPECT_EQ(quiet.status, 75);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");

  // A dry run writes nothing and does not wait its turn.
  ProcessRun dry = run_orvane(belmarq, board_env(dir.path()), {"-n", kArgs[0]});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.out.find("Dry run: nothing was written.\n"), std::string::npos) << dry.out;
  EXPECT_EQ(difference(snapshot(dir.path()), before), "");
}

TEST(OneRunAtATimeTest, ARunStartedDuringAnotherIsRefusedAndTheFirstFinishes) {
  TempDir dir, alone;
  sample::write_sample_board(dir.path());
  sample::write_sample_board(alone.path());
  const std::string belmarq = dir.path() + "/" + kBelmarqDir;
  ASSERT_EQ(run_orvane(alone.path() + "/" + kBelmarqDir, board_env(alone.path()), kArgs).status, 0);

  Child first(orvane_binary(), kArgs, belmarq, board_env(dir.path(), 300));
  HeldLock probe(belmarq);
  ASSERT_TRUE(wait_for([&] { return probe.held_elsewhere(); }))
      << "the first run never took the lock";
  ProcessRun second = run_orvane(belmarq, board_env(dir.path()), kArgs);
  EXPECT_EQ(second.status, 75);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "orvane: another run is working on " + belmarq + "\n");
  ProcessRun done = first.wait();
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_EQ(difference(snapshot(dir.path()), snapshot(alone.path())), "")
      << "the board ends as after one run alone";
  EXPECT_FALSE(probe.held_elsewhere()) << "the lock ends with the run";
}

// Belmarq rewrites a record after it was read again but before its status
// is written: during the sync of the record numbers. The record is left as
// Belmarq wrote it, pending, and the next run applies it.
TEST(ChangeRecordTimingTest, ARecordRewrittenWhileTheListIsSyncedIsNotMarked) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  const std::string belmarq = dir.path() + "/" + kBelmarqDir;
  const std::string list = dir.path() + "/" + kChangeList;
  const Bytes rewritten = sample::change_record(0, 99, "JOHN DOE", 0);

  Child run(orvane_binary(), kArgs, belmarq, board_env(dir.path(), 1000, "BEL.USE"));
  // JOHN DOE's record number is written right before the list's sync,
  // which takes a second here.
  ASSERT_TRUE(wait_for([&] {
    const Bytes now = read_file(list);
    return now.size() >= 3 * 62 && get_u16(now, 2 * 62 + 60) == 12;
  }));
  const int fd = ::open(list.c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, rewritten.data(), rewritten.size(), 2 * 62), 62);
  ::close(fd);
  ProcessRun outcome = run.wait();

  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("Changing JOHN DOE .......\nRecord 2 of BEL.USE changed while it was "
                             "applied, Continuing with next user.\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("Changing 2LIVE CREW .........Complete!\n"), std::string::npos);
  const Bytes after = read_file(list);
  EXPECT_TRUE(std::equal(rewritten.begin(), rewritten.end(), after.begin() + 2 * 62))
      << "the rewritten record is Belmarq's, pending";

  ProcessRun next = run_orvane(belmarq, board_env(dir.path()), kArgs);
  EXPECT_NE(next.out.find("Changing JOHN DOE .........Complete!\n"), std::string::npos) << next.out;
  EXPECT_EQ(read_file(dir.path() + "/" + kUsers)[11 * 400 + 107], 99);
}

// SIGTERM half-way through a long list: the batch in hand is finished, the
// console is whole up to it, the rest waits, and the process ends by the
// signal. The next run finishes the job as one run alone would have.
TEST(SignalTest, AStopSignalEndsTheRunAtTheNextChange) {
  const char* users[] = {"JOHN DOE",  "2LIVE CREW",  "SUSAN HOLT",
                         "MARY CHEN", "KAREN WOODS", "ANNA LINDQVIST"};
  std::vector<Bytes> records;
  for (int i = 0; i < 10000; ++i) {
    records.push_back(
        sample::change_record(0, static_cast<std::uint8_t>(10 + i % 90), users[i % 6], 0));
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
    TempDir dir, alone;
    for (const TempDir* d : {&dir, &alone}) {
      sample::write_sample_board(d->path());
      write_changes(d->path(), records);
    }
    ASSERT_EQ(run_orvane(alone.path() + "/" + kBelmarqDir, board_env(alone.path()), kArgs).status,
              0);
    const std::string belmarq = dir.path() + "/" + kBelmarqDir;
    const std::string list = dir.path() + "/" + kChangeList;

    Child run(orvane_binary(), kArgs, belmarq, board_env(dir.path(), 200, "BEL.USE"));
    ASSERT_TRUE(wait_for([&] {
      const Bytes now = read_file(list);
      return now.size() > 62 && now[62] == 1;
    })) << name;
    ::kill(run.pid(), signal);
    ProcessRun stopped = run.wait();

    EXPECT_EQ(stopped.signal, signal) << name << ": ended by the signal";
    const Bytes after = read_file(list);
    std::size_t done = 0, left = 0;
    for (std::size_t b = 1; b * 62 < after.size(); ++b)
      (after[b * 62] == 1 ? done : left) += 1;
    EXPECT_GT(done, 0u) << name;
    EXPECT_GT(left, 0u) << name;
    // MARY CHEN is on node 2 of the sample board.
    EXPECT_EQ(stopped.err,
              "orvane: a change waits for its caller to leave node 2; if that node crashed, clear "
              "it with USERNET C:\\PCB\\MAIN\\USERNET.XXX 2 Z or in the node monitor\n"
              "orvane: stopped by " +
                  name + "; " + std::to_string(left) + " change(s) left pending for the next run\n")
        << name;
    // Whole lines, one per change walked, and no summary.
    ASSERT_FALSE(stopped.out.empty()) << name;
    EXPECT_EQ(stopped.out.back(), '\n') << name;
    EXPECT_EQ(stopped.out.find("Finished!"), std::string::npos) << name;
    std::size_t complete = 0;
    for (std::size_t at = 0; (at = stopped.out.find("..Complete!\n", at)) != std::string::npos;
         ++at)
      ++complete;
    EXPECT_EQ(complete, done) << name << ": a line for every change marked done";
    // The journal tells the run ended, and why.
    const std::string journal = normalized_journal(read_file(on_disk(dir.path(), kJournal)), "");
    EXPECT_NE(journal.find("\tend\tapplied=" + std::to_string(done) +
                           "\tleft_pending=" + std::to_string(left) + "\tsignal="),
              std::string::npos)
        << name << journal;

    ProcessRun next = run_orvane(belmarq, board_env(dir.path()), kArgs);
    EXPECT_EQ(next.status, 0) << name;
    EXPECT_EQ(
        difference(without_journal(snapshot(dir.path())), without_journal(snapshot(alone.path()))),
        "")
        << name << ": the next run finishes the job";
  }
}

}  // namespace
}  // namespace orvane::test
