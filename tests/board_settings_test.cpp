// --board=NAME: a command by hand runs on the board as its timer does,
// from the board's settings file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

struct SettingsBoard {
  TempDir dir;
  std::string conf_dir;
  SettingsBoard() : conf_dir(dir.path() + "/etc") {
    sample::write_sample_board(dir.path());
    ::mkdir(conf_dir.c_str(), 0755);
    sample::write_file(conf_dir + "/main.conf",
                       "# The sample board.\n"
                       "ORVANE_PCBOARD_DAT='C:\\PCB\\PCBoard.DAT'\n"
                       "ORVANE_BELMARQ=" +
                           dir.path() + "/C/BELMARQ\n" + "ORVANE_DRIVE_C=" + dir.path() + "/C\n" +
                           "ORVANE_OPTIONS=--no-pause\n");
    ::chmod((conf_dir + "/main.conf").c_str(), 0644);
  }
  // From another directory, with no drive in the environment.
  Outcome run(const std::vector<std::string>& args) const {
    return run_orvane(dir.path(), {"ORVANE_CONFIG_DIR=" + conf_dir}, args);
  }
};

TEST(BoardSettingsTest, ACommandByHandRunsOnTheBoardAsItsTimerDoes) {
  SettingsBoard board;
  TempDir plain;
  sample::write_sample_board(plain.path());
  const Outcome as_timer =
      run_orvane(plain.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + plain.path() + "/C"},
                 {"--no-pause", "C:\\PCB\\PCBoard.DAT"});
  const Outcome run = board.run({"--board=main"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, as_timer.out);
  Files written = without_journal(snapshot(board.dir.path()));
  written.erase("etc/main.conf");
  EXPECT_EQ(difference(written, without_journal(snapshot(plain.path()))), "");
  const Outcome history = board.run({"--board=main", "--history"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("  3 change(s) applied, ended\n"), std::string::npos) << history.out;
}

TEST(BoardSettingsTest, SettingsThatAreNotABoardsAreRefused) {
  SettingsBoard board;
  sample::write_file(board.conf_dir + "/open.conf", std::string("ORVANE_BELMARQ=/tmp\n"));
  ::chmod((board.conf_dir + "/open.conf").c_str(), 0666);
  const Files before = snapshot(board.dir.path());
  const struct {
    const char* name;
    std::string err;
  } rows[] = {
      {"../main",
       "orvane: --board=../main: a board's name is letters, digits and _ . @ - (the part "
       "after orvane@ in its timer)\n"},
      {"mian", "orvane: " + board.conf_dir +
                   "/mian.conf does not exist: the board mian has no "
                   "settings (copy " +
                   board.conf_dir + "/example.conf)\n"},
      {"open", "orvane: " + board.conf_dir +
                   "/open.conf is not a file of root's or this "
                   "account's that nobody else may write; its settings are not read\n"},
  };
  for (const auto& row : rows) {
    const Outcome run = board.run({std::string("--board=") + row.name});
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_EQ(run.out, "") << row.name;
    EXPECT_EQ(run.err, row.err);
  }
  EXPECT_EQ(difference(snapshot(board.dir.path()), before), "");
}

}  // namespace
}  // namespace orvane::test
