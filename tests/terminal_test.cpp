// The real binary at a terminal, under tmux: what the sysop's screen shows.
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace orvane::test {
namespace {

const char* const kTmux = "/usr/bin/tmux";

// Runs one command in a detached tmux server of its own: the constructor starts it, screen() can
// be polled while it runs, and the destructor ends the server. The socket name carries the process
// id, so test processes running side by side do not meet; within one process only one Terminal may
// live at a time.
class Terminal {
 public:
  explicit Terminal(const std::string& command)
      : socket_("orvane-test-" + std::to_string(::getpid())) {
    // The pane is wider than the longest expected line, because a wrapped line would come back as
    // two rows and the multi-line comparisons would fail. tmux hands the single command string to
    // a shell, which lets the tests use cd, && and $?.
    run({"new-session", "-d", "-s", "t", "-x", "160", "-y", "50", command});
  }
  ~Terminal() { run({"kill-server"}); }

  // The screen's text, one line per row, trailing blanks dropped.
  std::string screen() { return run({"capture-pane", "-p", "-t", "t"}).out; }

 private:
  ProcessRun run(std::vector<std::string> args) {
    // -L is an option of tmux itself and has to stand before the subcommand.
    args.insert(args.begin(), {"-L", socket_});
    return run_program(kTmux, args, "/", {"TERM=xterm", "PATH=/usr/bin:/bin"});
  }

  std::string socket_;
};

TEST(TerminalTest, HostileNamesCannotClearTheScreenAndAPauseFollowsItsMessage) {
  if (::access(kTmux, X_OK) != 0) GTEST_SKIP() << "tmux is not installed (apt-get install tmux)";
  TempDir dir;
  sample::write_sample_board(dir.path());
  Bytes list = sample::change_list_header();
  for (const Bytes& r : {sample::change_record(0, 30, "JOHN DOE", 0),
                         sample::change_record(0, 20, "\x1b[2J\x1b]2;PWNED\x07X", 0),
                         sample::change_record(0, 20, "2LIVE CREW", 0)}) {
    list.insert(list.end(), r.begin(), r.end());
  }
  sample::write_file(dir.path() + "/" + kChangeList, list);

  // The echo gives the second polling loop its end mark. The sleep keeps the pane open after the
  // program ends; without it the session would close before the final screen was read.
  Terminal terminal("cd '" + dir.path() + "/" + kBelmarqDir + "' && ORVANE_DRIVE_C='" + dir.path() +
                    "/C' LC_ALL=C.UTF-8 '" + ORVANE_BINARY +
                    "' 'C:\\PCB\\PCBoard.DAT'; echo \"exit $?\"; sleep 30");
  const std::string banner = "Orvane (v1.0) *  A utility for Belmarq (Version 3 Series)";
  const std::string skipped =
      "Changing \\x1B[2J\\x1B]2;PWNED\\x07X ...\n"
      "Record not found in PCBNDX File, Continuing with next user.\n";

  // Within the pause: the message is on the screen, the next change not yet.
  std::string during;
  // Looks are about 50 ms apart, so the first capture that holds the message should fall well
  // inside a pause of 2 seconds.
  for (int i = 0; i < 30 && during.find("Record not found") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    during = terminal.screen();
  }
  EXPECT_NE(during.find(banner), std::string::npos) << during;
  EXPECT_NE(during.find("Changing JOHN DOE .........Complete!\n" + skipped), std::string::npos)
      << during;
  EXPECT_EQ(during.find("2LIVE CREW"), std::string::npos) << "the pause follows its message\n"
                                                          << during;

  std::string after;
  for (int i = 0; i < 80 && after.find("exit ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = terminal.screen();
  }
  EXPECT_NE(after.find(banner), std::string::npos) << "nothing cleared the screen\n" << after;
  EXPECT_NE(after.find(skipped + "Changing 2LIVE CREW .........Complete!\n\n"
                                 "Finished!, All Files Corrected.\n\n"
                                 "2 change(s) applied, 1 left pending for the next run.\n"
                                 "exit 0"),
            std::string::npos)
      << after;
}

TEST(TerminalTest, OnlyTheFirstThreeChangesLeftPendingPause) {
  if (::access(kTmux, X_OK) != 0) GTEST_SKIP() << "tmux is not installed (apt-get install tmux)";
  TempDir dir;
  sample::write_sample_board(dir.path());
  Bytes list = sample::change_list_header();
  for (const char* name : {"NOBODY A", "NOBODY B", "NOBODY C", "NOBODY D", "NOBODY E"}) {
    const Bytes r = sample::change_record(0, 20, name, 0);
    list.insert(list.end(), r.begin(), r.end());
  }
  sample::write_file(dir.path() + "/" + kChangeList, list);

  // Taken before the terminal starts, so the time includes starting tmux and the polling: it can
  // come out longer than the pauses, not shorter.
  const auto started = std::chrono::steady_clock::now();
  Terminal terminal("cd '" + dir.path() + "/" + kBelmarqDir + "' && ORVANE_DRIVE_C='" + dir.path() +
                    "/C' '" + ORVANE_BINARY +
                    "' 'C:\\PCB\\PCBoard.DAT'; echo \"exit $?\"; sleep 30");
  std::string after;
  // Sleeps up to 15 seconds, more than the 10 that five pauses would take, so a run that pauses
  // too often still reaches its exit line and fails on the time.
  for (int i = 0; i < 150 && after.find("exit ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = terminal.screen();
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Five misses less the three that paused give the 2 in the third line.
  EXPECT_NE(after.find("Changing NOBODY E ...\n"
                       "Record not found in PCBNDX File, Continuing with next user.\n"
                       "2 more left pending; no more pauses this run\n\n"
                       "Finished!, All Files Corrected.\n\n"
                       "0 change(s) applied, 5 left pending for the next run.\n"
                       "exit 0"),
            std::string::npos)
      << after;
  // Three pauses of 2 seconds, not five.
  EXPECT_GE(seconds, 6.0);
  EXPECT_LT(seconds, 9.0);
}

}  // namespace
}  // namespace orvane::test
