// Runs nobody watches: started elsewhere than in Belmarq's directory (-C),
// from cron (-q), and at a terminal without the pause (--no-pause).
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "board/change_record.h"
#include "messages.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

// Each test writes a sample board into a temporary directory, runs the program on it with one set
// of options, and compares exit status and printed text with exact expectations, in two tests the
// files as well. board() decides whether the change list still holds work. A run applies what it
// can and rewrites the files, so the tests that compare separate runs build a new board for each,
// while the quiet-timer test reuses one board on purpose: there each run depends on what the runs
// before it left. The pause test runs in process, because it must fake a terminal and read back
// the pauses.
const std::string kDat = "C:\\PCB\\PCBoard.DAT";
const std::string& kBanner = kBannerText;

// The sample board, with the changes of BEL.USE made done when `pending`
// is false.
void board(const TempDir& dir, bool pending) {
  sample::write_sample_board(dir.path());
  // The sample board comes with five changes waiting. This must follow write_sample_board(), as it
  // overwrites that list with a header and a single record that leaves a run nothing to do.
  if (!pending) {
    Bytes list = sample::change_list_header();
    const Bytes done = sample::change_record(1, 20, "JOHN DOE", 12);
    list.insert(list.end(), done.begin(), done.end());
    sample::write_file(dir.path() + "/" + kChangeList, list);
  }
}

// A five-minute timer with -q: a change that cannot apply is told the first
// time, and again only when its record or its reason changes.
TEST(UnattendedTest, AQuietRunTellsAChangeLeftPendingOnceForTheSameReason) {
  TempDir dir;
  board(dir, true);
  const std::string cwd = dir.path() + "/" + kBelmarqDir;
  const std::vector<std::string> env = {"ORVANE_DRIVE_C=" + dir.path() + "/C"};
  const std::string zed =
      "Changing ZED NOBODY ...\nRecord not found in PCBNDX File, Continuing with next user.\n";
  const std::string karen =
      "Changing KAREN WOODS .......\nLevel 110 is the sysop level or above (PCBoard.DAT line 8), "
      "Continuing with next user.\n";
  const std::string sysop_advice =
      "orvane: a change that would give or take the sysop's rights is left pending; check it in "
      "Belmarq, and run with --allow-sysop-level to apply it\n";

  const ProcessRun first = run_orvane(cwd, env, {"-q", kDat});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "Changing JOHN DOE .........Complete!\n" + zed +
                           "Changing 2LIVE CREW .........Complete!\n"
                           "Changing SUSAN HOLT .........Complete!\n" +
                           karen +
                           "\nFinished!, All Files Corrected.\n\n"
                           "3 change(s) applied, 2 left pending for the next run.\n");
  EXPECT_EQ(first.err, sysop_advice);
  const Files told = snapshot(dir.path());
  EXPECT_EQ(told.at(std::string(kJournal) + ".told").size(), 2u * 17) << "a key a line";

  for (int i = 0; i < 3; ++i) {
    const ProcessRun again = run_orvane(cwd, env, {"-q", kDat});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "") << "run " << i;
    EXPECT_EQ(again.err, "") << "run " << i;
  }
  EXPECT_EQ(difference(snapshot(dir.path()), told), "") << "nothing new, nothing written";

  // Without -q every line is told, and what -q remembers stays.
  const ProcessRun loud = run_orvane(cwd, env, {kDat});
  EXPECT_EQ(loud.out, kBanner + zed + karen +
                          "\nFinished!, All Files Corrected.\n\n"
                          "0 change(s) applied, 2 left pending for the next run.\n");
  EXPECT_EQ(loud.err, sysop_advice);

  // Belmarq rewrites ZED NOBODY's change: that one is new, KAREN WOODS's is not.
  Bytes list = read_file(dir.path() + "/" + kChangeList);
  const std::string name = "ZED NOBODY";
  const auto at = std::search(list.begin(), list.end(), name.begin(), name.end());
  ASSERT_NE(at, list.end());
  const std::size_t block = static_cast<std::size_t>(at - list.begin()) / kChangeRecordSize;
  list[block * kChangeRecordSize + kChangeSecurityOffset] = 25;
  sample::write_file(dir.path() + "/" + kChangeList, list);
  const ProcessRun changed = run_orvane(cwd, env, {"-q", kDat});
  EXPECT_EQ(changed.out, zed +
                             "\nFinished!, All Files Corrected.\n\n"
                             "0 change(s) applied, 2 left pending for the next run.\n");
  EXPECT_EQ(changed.err, "");

  // Without a journal there is nowhere to remember: everything is told.
  const ProcessRun unjournaled = run_orvane(cwd, env, {"-q", "--no-journal", kDat});
  EXPECT_EQ(unjournaled.out, zed + karen +
                                 "\nFinished!, All Files Corrected.\n\n"
                                 "0 change(s) applied, 2 left pending for the next run.\n");
}

// A session of the board wrote JOHN DOE's change back while he is on
// again: the re-apply that waits for him is told once, not every five minutes.
TEST(UnattendedTest, AQuietRunTellsAReapplyLeftPendingOnce) {
  TempDir dir;
  board(dir, true);
  const std::string cwd = dir.path() + "/" + kBelmarqDir;
  const std::vector<std::string> env = {"ORVANE_DRIVE_C=" + dir.path() + "/C"};
  ASSERT_EQ(run_orvane(cwd, env, {"-q", kDat}).status, 0);
  const std::string users = dir.path() + "/" + kUsers;
  Bytes record = read_file(users);
  record[11 * 400 + 107] = 10;  // his node's copy, read before the run
  record[11 * 400 + 108] += 1;  // one more time on
  sample::write_file(users, record);
  sample::write_file(dir.path() + "/C/PCB/PCBOARD.SYS", sample::caller_file(12, "JOHN DOE"));

  const ProcessRun first = run_orvane(cwd, env, {"-q", kDat});
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(first.out.find(", written back by a session of the board since run "),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find(".\nUser is online at node 1, Continuing with next user.\n"),
            std::string::npos)
      << first.out;
  const ProcessRun again = run_orvane(cwd, env, {"-q", kDat});
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");

  // He logs off: the board blanks PCBOARD.SYS, and the next run writes it again, told.
  sample::write_file(dir.path() + "/C/PCB/PCBOARD.SYS", sample::caller_file(0, "", 0x00, 12));
  const ProcessRun off = run_orvane(cwd, env, {"-q", kDat});
  EXPECT_NE(off.out.find(".........Complete!\n"), std::string::npos) << off.out;
  EXPECT_EQ(read_file(users)[11 * 400 + 107], 30);
}

TEST(UnattendedTest, DashCWorksAsIfStartedThere) {
  TempDir here, there;
  board(here, true);
  board(there, true);
  const std::vector<std::string> env = {"ORVANE_DRIVE_C=" + here.path() + "/C"};
  const ProcessRun in_place = run_orvane(here.path() + "/" + kBelmarqDir, env, {kDat});
  const std::vector<std::string> there_env = {"ORVANE_DRIVE_C=" + there.path() + "/C"};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-C", there.path() + "/" + kBelmarqDir, kDat},
        std::vector<std::string>{"--directory=" + there.path() + "/" + kBelmarqDir, kDat}}) {
    TempDir fresh;
    board(fresh, true);
    const std::vector<std::string> fresh_env = {"ORVANE_DRIVE_C=" + fresh.path() + "/C"};
    std::vector<std::string> a = args;
    for (std::string& arg : a) {
      if (arg.find(there.path()) != std::string::npos)
        arg.replace(arg.find(there.path()), there.path().size(), fresh.path());
    }
    const ProcessRun outcome = run_orvane("/", fresh_env, a);
    EXPECT_EQ(outcome.status, in_place.status) << a[0];
    EXPECT_EQ(outcome.out, in_place.out) << a[0];
    EXPECT_EQ(
        difference(without_journal(snapshot(fresh.path())), without_journal(snapshot(here.path()))),
        "")
        << a[0];
    EXPECT_EQ(snapshot(fresh.path()).at(kJournal), snapshot(here.path()).at(kJournal))
        << "the journal is Belmarq's directory's";
  }
  // A directory that cannot be entered ends the run before anything is read.
  const Files before = snapshot(there.path());
  const ProcessRun missing =
      run_orvane(there.path(), there_env, {"-C", "/nonexistent/BELMARQ", kDat});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "orvane: cannot enter /nonexistent/BELMARQ: No such file or directory\n");
  EXPECT_EQ(difference(snapshot(there.path()), before), "");
}

TEST(UnattendedTest, QuietSaysNothingWhenNothingWasPending) {
  const struct {
    const char* label;
    bool pending;
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {"nothing pending", false, {"-q", kDat}, "", 0},
      {"nothing pending, dry run", false, {"--quiet", "-n", kDat}, "", 0},
      {"changes pending: their lines and the summary, no banner",
       true,
       {"-q", kDat},
       "Changing JOHN DOE .........Complete!\n"
       "Changing ZED NOBODY ...\nRecord not found in PCBNDX File, Continuing with next user.\n"
       "Changing 2LIVE CREW .........Complete!\n"
       "Changing SUSAN HOLT .........Complete!\n"
       "Changing KAREN WOODS .......\nLevel 110 is the sysop level or above (PCBoard.DAT line 8), "
       "Continuing with next user.\n"
       "\nFinished!, All Files Corrected.\n\n"
       "3 change(s) applied, 2 left pending for the next run.\n",
       0},
      {"a failure is never quiet", false, {"-q", "C:\\PCB\\NOSUCH.DAT"}, kDatFailureText, 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    board(dir, c.pending);
    const ProcessRun outcome =
        run_orvane(dir.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + dir.path() + "/C"}, c.args);
    EXPECT_EQ(outcome.status, c.status) << c.label;
    EXPECT_EQ(outcome.out, c.out) << c.label;
  }
}

TEST(UnattendedTest, OnlyARealRunAtATerminalPauses) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    bool terminal;
    std::vector<unsigned> pauses;
  } cases[] = {
      {"a run at a terminal", {kDat}, true, {2000, 2000}},
      {"--no-pause", {"--no-pause", kDat}, true, {}},
      {"a dry run", {"-n", kDat}, true, {}},
      {"a run whose output is not a terminal", {kDat}, false, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    board(dir, true);
    TestHost host = board_host(dir.path());
    host.terminal = c.terminal;
    const InProcessRun run = run_in_process(host, c.args);
    EXPECT_EQ(run.status, 0) << c.label;
    EXPECT_EQ(host.pauses, c.pauses) << c.label;
  }
}

}  // namespace
// Under systemd standard error is the system journal, which JOURNAL_STREAM
// names: each line carries its priority, so that journalctl -p err finds
// a failed tick and -p warning a change left for the sysop. A stream
// that is not the one named gets the bare text.
TEST(UnattendedTest, LinesToTheSystemJournalCarryTheirPriority) {
  TempDir dir;
  board(dir, true);
  const std::string cwd = dir.path() + "/" + kBelmarqDir;
  const std::string err_path = dir.path() + "/stderr";
  const auto stream_of = [&](const std::string& path) {
    sample::write_file(path, "");
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  };
  const std::string drive = "ORVANE_DRIVE_C=" + dir.path() + "/C";
  const std::string stream = stream_of(err_path);
  const struct {
    std::vector<std::string> env, args;
    std::string err;
  } rows[] = {
      // A change left for the sysop: a warning.
      {{drive, stream},
       {"-q", "--no-journal", std::string("C:\\PCB\\PCBoard.DAT")},
       "<4>orvane: a change that would give or take the sysop's rights is left pending; check it "
       "in Belmarq, and run with --allow-sysop-level to apply it\n"},
      // A failure, each of its lines; an argument ignored is a warning.
      {{drive, stream},
       {"-q", "--bogus", std::string("C:\\PCB\\PCBoard.DAT")},
       "<3>orvane: unrecognized option '--bogus'\n<3>Try 'orvane --help' for more "
       "information.\n"},
      {{drive, stream},
       {"-q", "--no-journal", "--drives", std::string("C:\\PCB\\PCBoard.DAT"), "extra"},
       "<4>orvane: extra argument 'extra' ignored\n"},
      // Standard error redirected elsewhere is not the journal.
      {{drive, stream_of(dir.path() + "/other")},
       {"-q", "--no-journal", std::string("C:\\PCB\\PCBoard.DAT")},
       "orvane: a change that would give or take the sysop's rights is left pending; check it in "
       "Belmarq, and run with --allow-sysop-level to apply it\n"},
  };
  for (const auto& row : rows) {
    sample::write_file(err_path, "");
    const ProcessRun run = run_orvane_on({"", "", err_path}, cwd, row.env, row.args);
    const Bytes err = read_file(err_path);
    EXPECT_EQ(std::string(err.begin(), err.end()), row.err) << row.args[1];
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace orvane::test
