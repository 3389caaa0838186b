// The real binary under real failures: strace makes one system call on one
// file fail, for every such call of a run in turn.
#include <unistd.h>

#include <iostream>
#include <optional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

const char* const kStrace = "/usr/bin/strace";

// Why strace cannot fail this machine's system calls; empty when it can.
std::string strace_unavailable() {
  if (::access(kStrace, X_OK) != 0) return "strace is not installed (apt-get install strace)";
  ProcessRun probe = run_program(kStrace, {"-f", "-o", "/dev/null", "/bin/true"}, "/", {});
  if (probe.status != 0) return "this machine forbids tracing: " + probe.err;
  return "";
}

TEST(StraceFaultTest, EveryWriteSyncAndReadFailsInTurn) {
  if (std::string why = strace_unavailable(); !why.empty()) GTEST_SKIP() << why;

  const std::vector<std::string> args = {"C:\\PCB\\PCBoard.DAT"};
  Files initial, final;
  {
    TempDir dir;
    write_board(dir.path());
    initial = snapshot(dir.path());
    ProcessRun clean =
        run_orvane(dir.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + dir.path() + "/C"}, args);
    ASSERT_EQ(clean.status, 0) << clean.out;
    final = snapshot(dir.path());
  }

  struct Target {
    std::string file;
    const char* syscall;
    const char* error;
    const char* verb;
    const char* label;
  } targets[] = {
      {kUsers, "pwrite64", "ENOSPC", "writing", "USERS"},
      {kUsers, "fsync", "EIO", "syncing", "USERS"},
      {kUsers, "pread64", "EIO", "reading", "USERS"},
      {kUsersInf, "pwrite64", "ENOSPC", "writing", "USERS.INF"},
      {kUsersInf, "fsync", "EIO", "syncing", "USERS.INF"},
      {kUsersInf, "pread64", "EIO", "reading", "USERS.INF"},
      {kChangeList, "pwrite64", "ENOSPC", "writing", "BEL.USE"},
      {kChangeList, "fsync", "EIO", "syncing", "BEL.USE"},
      {kChangeList, "pread64", "EIO", "reading", "BEL.USE"},
      {std::string(kMainDir) + "/PCBNDX.J", "pread64", "EIO", "reading", "PCBNDX.J"},
      {std::string(kMainDir) + "/PCBNDX.A", "pread64", "EIO", "reading", "PCBNDX.A"},
      {kDat, "pread64", "EIO", "reading", "PCBoard.DAT"},
      {kJournal, "write", "ENOSPC", "writing", ""},
      {kJournal, "fdatasync", "EIO", "syncing", ""},
  };
  int failed = 0;
  for (const Target& t : targets) {
    for (int n = 1;; ++n) {
      // No run of this board makes this many calls on one file.
      ASSERT_LE(n, 100) << t.syscall << " on " << t.file << " never stops failing";
      const std::string label = std::string(t.syscall) + " #" + std::to_string(n) + " on " + t.file;
      TempDir dir;
      write_board(dir.path());
      // LeakSanitizer cannot run under ptrace; a sanitized build still checks
      // everything else.
      const std::vector<std::string> env = {"ORVANE_DRIVE_C=" + dir.path() + "/C",
                                            "ASAN_OPTIONS=detect_leaks=0"};
      std::vector<std::string> traced = {
          "-f",
          "-o",
          "/dev/null",
          "-P",
          on_disk(dir.path(), t.file),
          "-e",
          std::string("trace=") + t.syscall,
          "-e",
          std::string("inject=") + t.syscall + ":error=" + t.error + ":when=" + std::to_string(n),
          ORVANE_BINARY};
      traced.insert(traced.end(), args.begin(), args.end());
      ProcessRun run = run_program(kStrace, traced, dir.path() + "/" + kBelmarqDir, env);
      if (run.status == 0) {  // the run made fewer such calls: nothing failed
        EXPECT_EQ(difference(snapshot(dir.path()), final), "") << label;
        EXPECT_GT(n, 1) << label << ": the call was never made";
        break;
      }
      ++failed;
      EXPECT_EQ(run.status, 1) << label << "\n" << run.out << run.err;
      // The journal is named by its path.
      const std::string name = *t.label ? t.label : on_disk(dir.path(), t.file);
      const std::string message = std::string("\nError ") + t.verb + " " + name + ": ";
      EXPECT_NE(run.out.find(message), std::string::npos) << label << "\n" << run.out;
      EXPECT_EQ(run.out.substr(run.out.size() - 20), ", Exiting Orvane...\n") << label;

      Files after = snapshot(dir.path());
      EXPECT_EQ(difference(masked(without_journal(after)), masked(initial)), "") << label;
      // Every user-file byte the run changed is covered by a journal line.
      if (after.count(kJournal)) {
        const std::string journal(after.at(kJournal).begin(), after.at(kJournal).end());
        EXPECT_EQ(journal.find("<bad crc>"), std::string::npos) << label << journal;
      } else {
        EXPECT_EQ(difference(after, initial), "") << label << ": changes without a journal";
      }
      bool earlier_done = true;  // the changes done are the first ones, in list order
      for (const Pending& p : kPending) {
        if (p.record == 0) continue;
        const std::size_t at = p.block * 62u;
        const Bytes& list = after.at(kChangeList);
        const bool done = list[at] == 1;
        EXPECT_TRUE(!done || earlier_done) << label << ": block " << p.block;
        earlier_done = done;
        const Bytes& want = done ? final.at(kChangeList) : initial.at(kChangeList);
        EXPECT_TRUE(std::equal(list.begin() + at, list.begin() + at + 62, want.begin() + at))
            << label << ": block " << p.block;
      }
      ProcessRun again = run_orvane(dir.path() + "/" + kBelmarqDir, env, args);
      EXPECT_EQ(again.status, 0) << label;
      EXPECT_EQ(difference(without_journal(snapshot(dir.path())), without_journal(final)), "")
          << label << ": the next run";
    }
  }
  std::cout << "[ strace ] failed " << failed
            << " system calls of the real binary, one at a time\n";
}

// The check that USERS is still the file written, after the batch's syncs:
// a query of its identity that fails is a failure of the run, named, with
// the batch left pending; never a USERS "replaced", and never skipped.
TEST(StraceFaultTest, AFailedIdentityQueryOfUsersFailsTheRunAndLeavesTheBatchPending) {
  if (std::string why = strace_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> args = {"C:\\PCB\\PCBoard.DAT"};
  int named = 0;
  for (int n = 1; n <= 60; ++n) {
    TempDir dir;
    write_board(dir.path());
    const Files initial = snapshot(dir.path());
    const std::vector<std::string> env = {"ORVANE_DRIVE_C=" + dir.path() + "/C",
                                          "ASAN_OPTIONS=detect_leaks=0"};
    std::vector<std::string> traced = {"-f",
                                       "-o",
                                       "/dev/null",
                                       "-P",
                                       on_disk(dir.path(), kUsers),
                                       "-e",
                                       "trace=statx",
                                       "-e",
                                       "inject=statx:error=EIO:when=" + std::to_string(n),
                                       ORVANE_BINARY};
    traced.insert(traced.end(), args.begin(), args.end());
    const ProcessRun run = run_program(kStrace, traced, dir.path() + "/" + kBelmarqDir, env);
    const std::string label = "statx #" + std::to_string(n) + " on USERS";
    EXPECT_EQ(run.out.find("was replaced"), std::string::npos) << label << "\n" << run.out;
    if (run.out.find("\nError reading the identity of USERS: Input/output error, Exiting "
                     "Orvane...\n") == std::string::npos) {
      continue;
    }
    ++named;
    EXPECT_EQ(run.status, 1) << label;
    EXPECT_EQ(run.out.substr(run.out.size() - 20), ", Exiting Orvane...\n") << label;
    // Nothing is marked done: the batch waits for the next run.
    EXPECT_EQ(read_file(dir.path() + "/" + kChangeList), initial.at(kChangeList)) << label;
  }
  EXPECT_GE(named, 1) << "no query of the identity of USERS failed";
}

// On a networked board a user's fields are written under the board's lock
// of his USERS record, taken as an open-file-description lock of its 400
// bytes and released before any sync.
TEST(StraceFaultTest, WritesEachUserUnderHisRecordLockAndReleasesItBeforeTheSync) {
  if (std::string why = strace_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  write_board(dir.path());
  const std::string log = dir.path() + "/calls.log";
  const ProcessRun run =
      run_program(kStrace,
                  {"-f", "-y", "-e", "trace=fcntl,pwrite64,fsync", "-o", log, ORVANE_BINARY,
                   "C:\\PCB\\PCBoard.DAT"},
                  dir.path() + "/" + kBelmarqDir,
                  {"ORVANE_DRIVE_C=" + dir.path() + "/C", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(run.status, 0) << run.out;
  const Bytes bytes = read_file(log);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  const std::regex lock(
      R"re(/USERS>, F_OFD_SETLK, \{l_type=(F_WRLCK|F_UNLCK), l_whence=SEEK_SET, l_start=(\d+), l_len=400\}\) = 0)re");
  const std::regex write(R"re(pwrite64\(\d+</[^>]*/(USERS|USERS\.INF)>, .*, (\d+)\) = \d+)re");
  std::optional<long> held;  // the record's start, while locked
  int writes = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, lock)) {
      if (m[1] == "F_WRLCK") {
        EXPECT_FALSE(held) << line;
        held = std::stol(m[2]);
      } else {
        EXPECT_EQ(held, std::stol(m[2])) << line;
        held.reset();
      }
    } else if (std::regex_search(line, m, write)) {
      ++writes;
      ASSERT_TRUE(held) << "a write without the record's lock: " << line;
      if (m[1] == "USERS") {
        const long at = std::stol(m[2]);
        EXPECT_TRUE(at >= *held && at < *held + 400) << line;
      }
    } else if (line.find("fsync(") != std::string::npos &&
               line.find("/USERS") != std::string::npos) {
      EXPECT_FALSE(held) << "a sync under the lock: " << line;
    }
  }
  EXPECT_GT(writes, 0);
  EXPECT_FALSE(held);
}

// With fine-grained file times, a query of a file's times makes its next
// write store a fresh time and its next sync a journal commit: the run asks
// for no time of the files it writes, and so leaves their syncs cheap. (The
// name index, which only the board rewrites, is known by its time from
// batch to batch.)
TEST(StraceFaultTest, NeverAsksForTheTimesOfTheFilesItWrites) {
  if (std::string why = strace_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  write_board(dir.path());
  const std::string log = dir.path() + "/stat.log";
  ProcessRun run =
      run_program(kStrace,
                  {"-f", "-y", "-e", "trace=statx,newfstatat,fstat,stat,lstat", "-o", log,
                   ORVANE_BINARY, "C:\\PCB\\PCBoard.DAT"},
                  dir.path() + "/" + kBelmarqDir,
                  {"ORVANE_DRIVE_C=" + dir.path() + "/C", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(run.status, 0) << run.out;
  const Bytes bytes = read_file(log);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  const std::regex board_file(R"re(/(USERS|USERS\.INF|BEL\.USE)[>"])re");
  int queries = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, board_file)) continue;
    ++queries;
    const std::string asked = line.substr(0, line.find(", {"));
    EXPECT_NE(asked.find("statx("), std::string::npos) << line;
    for (const char* field : {"TIME", "BASIC_STATS", "STATX_ALL"}) {
      EXPECT_EQ(asked.find(field), std::string::npos) << line;
    }
  }
  EXPECT_GT(queries, 0) << "nothing was traced";
}

}  // namespace
}  // namespace orvane::test
