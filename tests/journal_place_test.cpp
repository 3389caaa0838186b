// Where the journal lies by default: off the drives, a directory per
// Belmarq directory, named as systemd names paths.
#include "journal/journal_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

// What systemd-escape --path itself prints for `path`; nullopt without it.
std::optional<std::string> systemd_escape(const std::string& path) {
  TempDir dir;
  const ProcessRun run = run_program("/usr/bin/systemd-escape", {"--path", path}, dir.path(), {});
  if (run.status != 0 || run.out.empty()) return std::nullopt;
  return run.out.substr(0, run.out.size() - 1);
}

TEST(JournalPlaceTest, ABoardsDirectoryIsNamedAsSystemdEscapeNamesItsPath) {
  const std::string paths[] = {"/srv/bbs/BELMARQ",
                               "/tmp/orvane-test-aB/C/BEL MARQ",
                               "/home/sysop/dos/c/belmarq/",
                               "/srv/b\xc3\xb6rd/BELMARQ",
                               "/.hidden/x.y/.z",
                               "/srv/a_b:c/~x",
                               "/"};
  if (!systemd_escape("/x")) GTEST_SKIP() << "no systemd-escape here";
  for (const std::string& path : paths)
    EXPECT_EQ(escaped_path_name(path), *systemd_escape(path)) << path;

  // A name too long for a directory entry keeps its start and a hash of
  // the whole, so that two long paths still differ.
  const std::string deep = "/srv/" + std::string(300, 'd');
  const std::string a = escaped_path_name(deep + "/A"), b = escaped_path_name(deep + "/B");
  EXPECT_LE(a.size(), 255u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, 200), escaped_path_name(deep).substr(0, 200));
}

// The default place, as --history names it (it makes nothing).
TEST(JournalPlaceTest, TheDefaultPlaceIsRootsStateDirectoryOrTheAccountsXdgState) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  const std::string name = escaped_path_name(dir.path() + "/" + kBelmarqDir);
  const struct {
    const char* label;
    std::uint32_t uid;
    std::map<std::string, std::string> vars;
    std::string place;  // the board's directory
  } cases[] = {
      {"root under systemd", 0, {{"STATE_DIRECTORY", "/var/lib/orvane"}}, "/var/lib/orvane"},
      {"root, two state directories", 0, {{"STATE_DIRECTORY", "/srv/a:/srv/b"}}, "/srv/a"},
      {"root without systemd", 0, {}, "/var/lib/orvane"},
      {"root, a relative STATE_DIRECTORY", 0, {{"STATE_DIRECTORY", "state"}}, "/var/lib/orvane"},
      {"root ignores XDG_STATE_HOME", 0, {{"XDG_STATE_HOME", "/home/x"}}, "/var/lib/orvane"},
      {"an account's XDG_STATE_HOME", 1000, {{"XDG_STATE_HOME", "/srv/x/"}}, "/srv/x/orvane"},
      {"an account under systemd (User=)",
       1000,
       {{"STATE_DIRECTORY", "/var/lib/orvane"}, {"XDG_STATE_HOME", "/srv/x"}},
       "/var/lib/orvane"},
      {"an account's home", 1000, {{"HOME", "/home/sysop"}}, "/home/sysop/.local/state/orvane"},
      {"a relative XDG_STATE_HOME is ignored",
       1000,
       {{"XDG_STATE_HOME", "state"}, {"HOME", "/home/sysop"}},
       "/home/sysop/.local/state/orvane"},
  };
  for (const auto& c : cases) {
    TestHost host = board_host(dir.path());
    host.vars.erase("STATE_DIRECTORY");
    host.vars.erase("XDG_STATE_HOME");
    for (const auto& [key, value] : c.vars)
      host.vars[key] = value;
    host.uid = c.uid;
    const InProcessRun run = run_in_process(host, {"--history"});
    EXPECT_EQ(run.status, 0) << c.label << run.err;
    EXPECT_EQ(run.out, "No run is journaled in " + c.place + "/" + name + "/journal.\n") << c.label;
    EXPECT_EQ(run.err, "") << c.label;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/state")) << "a read makes nothing";
}

// The board's account by hand reads the journal the timer keeps for the
// board, when its directory under root's state directory is the account's.
TEST(JournalPlaceTest, TheBoardsAccountFindsTheJournalTheTimerKeeps) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  const std::string belmarq = dir.path() + "/" + kBelmarqDir;
  const std::string system = dir.path() + "/var/lib/orvane";
  const std::string timers = system + "/" + escaped_path_name(belmarq);
  const std::string own = dir.path() + "/home/.local/state/orvane/" + escaped_path_name(belmarq);
  struct Row {
    const char* what;
    std::string made;     // what stands of root's state
    std::uint32_t owner;  // 0: the account's
    std::string board_dir;
  };
  // Root's state directory, once it stands, is the board's one place: an
  // account never starts a journal of its own beside it.
  std::vector<Row> rows = {{"the timer's, given to the account", timers, 0, timers},
                           {"root's state directory, not yet the board's", system, 0, timers},
                           {"none yet", "", 0, own}};
  if (::geteuid() == 0) rows.push_back({"another account's", timers, 4242, timers});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(system);
    if (!row.made.empty()) std::filesystem::create_directories(row.made);
    if (row.owner != 0) {
      ASSERT_EQ(::chown(timers.c_str(), row.owner, row.owner), 0);
    }
    TestHost host = board_host(dir.path());
    host.vars.erase("STATE_DIRECTORY");
    host.vars["XDG_STATE_HOME"] = dir.path() + "/home/.local/state";
    std::string why;
    const std::optional<JournalPlace> place = default_journal_place(host, belmarq, why, system);
    ASSERT_TRUE(place) << why;
    EXPECT_EQ(place->board_dir, row.board_dir);
    EXPECT_EQ(place->path, row.board_dir + "/journal");
  }
}

// An account's run makes what is missing of its state directory, closed
// to others; a directory in the board's place that others may write is
// not used.
TEST(JournalPlaceTest, AnAccountsRunMakesItsStateClosedAndUsesNoOtherDirectory) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  TestHost host = board_host(dir.path());
  host.vars.erase("STATE_DIRECTORY");
  host.vars["XDG_STATE_HOME"] = dir.path() + "/home/.local/state";
  const InProcessRun run = run_in_process(host, {"C:\\PCB\\PCBoard.DAT"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string board_dir =
      dir.path() + "/home/.local/state/orvane/" + escaped_path_name(dir.path() + "/" + kBelmarqDir);
  for (const std::string& made :
       {dir.path() + "/home", dir.path() + "/home/.local/state/orvane", board_dir}) {
    struct stat st;
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
  }
  EXPECT_TRUE(std::filesystem::exists(board_dir + "/journal"));

  TempDir other;
  sample::write_sample_board(other.path());
  TestHost open_host = board_host(other.path());
  const std::string open_dir =
      state_dir(other.path()) + "/" + escaped_path_name(other.path() + "/" + kBelmarqDir);
  std::filesystem::create_directories(open_dir);
  ::chmod(open_dir.c_str(), 0777);
  const Files before = snapshot(other.path());
  const InProcessRun refused = run_in_process(open_host, {"C:\\PCB\\PCBoard.DAT"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "orvane: the journal's directory " + open_dir +
                             " (owner uid 1000) is not the run's alone; the run works as uid "
                             "1000 and keeps its journal only where nobody else can write\n");
  EXPECT_EQ(difference(snapshot(other.path()), before), "");
}

// Whoever may write a directory above the board's may move its journal
// away: a state directory the group may write, or (as root) one of
// another account, is not used. On the binary.
TEST(JournalPlaceTest, AStateDirectoryAnotherAccountMayChangeIsNotUsed) {
  struct Row {
    const char* what;
    unsigned mode;
    std::uint32_t owner;  // 0: the run's own
  };
  std::vector<Row> rows = {{"the group may write it", 0775, 0}};
  if (::geteuid() == 0) rows.push_back({"another account's", 0755, 4242});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    sample::write_sample_board(dir.path());
    const std::string state = state_dir(dir.path());
    std::filesystem::create_directories(state);
    ASSERT_EQ(::chmod(state.c_str(), row.mode), 0);
    if (row.owner != 0) {
      ASSERT_EQ(::chown(state.c_str(), row.owner, row.owner), 0);
    }
    const Files before = snapshot(dir.path());
    const ProcessRun run =
        run_orvane(dir.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + dir.path() + "/C"},
                   {"C:\\PCB\\PCBoard.DAT"});
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", row.mode);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "orvane: the journal " + on_disk(dir.path(), kJournal) + " lies in " +
                           state + " (owner uid " +
                           std::to_string(row.owner != 0 ? row.owner : ::geteuid()) + ", mode " +
                           mode + "), which another account may change; the run works as uid " +
                           std::to_string(::geteuid()) +
                           " and keeps its journal only where nobody else can write\n");
    EXPECT_EQ(difference(snapshot(dir.path()), before), "");
  }
}

// A run the drive map refuses (Belmarq's directory on no drive, the
// journal on one) makes no directory for a journal it will not write.
TEST(JournalPlaceTest, ARunTheMapRefusesMakesNoDirectory) {
  struct Row {
    const char* what;
    std::string drive;  // ORVANE_DRIVE_C, below the board's directory
    std::string state;  // STATE_DIRECTORY, below it
    std::string err;    // less its start
  };
  for (const Row& row : {Row{"Belmarq's directory on no drive", "/elsewhere", "/state",
                             " is on no drive of the map; check --drives\n"},
                         Row{"a drive over the state directory", "", "/state",
                             ":, where DOS programs can rewrite it; give --journal=FILE outside "
                             "the drives\n"}}) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    sample::write_sample_board(dir.path());
    std::filesystem::create_directories(dir.path() + "/elsewhere");
    const ProcessRun run = run_orvane(
        dir.path() + "/" + kBelmarqDir,
        {"ORVANE_DRIVE_C=" + dir.path() + row.drive, "STATE_DIRECTORY=" + dir.path() + row.state},
        {"C:\\PCB\\PCBoard.DAT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with(row.err)) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/state")) << "a directory was made";
  }
}

// An earlier version's ORVANE.LOG beside BEL.USE is named by the first run
// that may write, which gives the journal its place even when it writes no
// line; the timer's next runs say nothing of it.
TEST(JournalPlaceTest, AnEarlierVersionsJournalIsNamedOnce) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  sample::write_file(dir.path() + "/C/BELMARQ/ORVANE.LOG", std::string("old\n"));
  // A change a run cannot apply: the runs write no journal line.
  Bytes list = sample::change_list_header();
  const Bytes nobody = sample::change_record(0, 20, "ZED NOBODY", 0);
  list.insert(list.end(), nobody.begin(), nobody.end());
  sample::write_file(dir.path() + "/" + kChangeList, list);
  TestHost host = board_host(dir.path());
  const std::string note =
      "orvane: ORVANE.LOG here is the journal of earlier runs, where DOS programs can rewrite it: "
      "it is no longer read or written; the journal is now " +
      on_disk(dir.path(), kJournal) + " (--history --journal=ORVANE.LOG shows the old one)\n";
  for (const std::string& err : {note, std::string(), std::string()}) {
    const InProcessRun run = run_in_process(host, {"-q", "--no-pause", "C:\\PCB\\PCBoard.DAT"});
    EXPECT_EQ(run.err, err);
    host.clock += 60;
  }
  EXPECT_EQ(read_file(dir.path() + "/C/BELMARQ/ORVANE.LOG"), text_bytes("old\n"));
}

// A board has one journal, whoever runs first: an account's run in root's
// state directory, where only root can make the board's directory, is
// told how to have it made and starts no journal of its own.
TEST(JournalPlaceTest, AnAccountsRunStartsNoJournalBesideRoots) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  const std::string belmarq = dir.path() + "/" + kBelmarqDir;
  const std::string system = dir.path() + "/var/lib/orvane";
  std::filesystem::create_directories(system);
  TestHost host = board_host(dir.path());
  host.vars.erase("STATE_DIRECTORY");
  host.uid = 1000;
  std::string why;
  const std::optional<JournalPlace> place = default_journal_place(host, belmarq, why, system);
  ASSERT_TRUE(place) << why;
  const std::string board_dir = system + "/" + escaped_path_name(belmarq);
  EXPECT_EQ(place->path, board_dir + "/journal");
  const std::string name = host.user_name(1000).value_or("1000");
  EXPECT_EQ(make_journal_place(host, *place, Account{1000, 1000}).value_or(""),
            "orvane: this board's journal belongs in " + board_dir +
                ", which only root can make: make it for " + name +
                " (sudo install -d -m 0700 -o " + name + " " + board_dir +
                "), or run orvane on the board once as root\n");
  EXPECT_FALSE(std::filesystem::exists(board_dir));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/state")) << "no journal of its own";
}

// A journal the account kept of the board in its own state, before root's
// stood, is named on every run that reads or writes the other, and its
// runs stay reachable with --journal.
TEST(JournalPlaceTest, ASecondJournalOfTheBoardIsNamedOnEveryRun) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  TestHost host = board_host(dir.path());
  host.uid = 1000;
  host.vars.erase("STATE_DIRECTORY");
  host.vars["XDG_STATE_HOME"] = dir.path() + "/home/.local/state";
  const InProcessRun first = run_in_process(host, {"-q", "--no-pause", "C:\\PCB\\PCBoard.DAT"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string second = dir.path() + "/home/.local/state/orvane/" +
                             escaped_path_name(dir.path() + "/" + kBelmarqDir) + "/journal";
  ASSERT_TRUE(std::filesystem::exists(second));
  // The timer's place, now the board's (User= gives its state directory).
  host.vars["STATE_DIRECTORY"] = state_dir(dir.path());
  const std::string named =
      "orvane: " + second + " is a second journal of this board, of runs before its journal was " +
      on_disk(dir.path(), kJournal) +
      ": its runs are not in this one's --history, --undo or re-apply; give them --journal=" +
      second + " (and move it away once they are of no more use)\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "--no-pause", "C:\\PCB\\PCBoard.DAT"},
        std::vector<std::string>{"--history"}}) {
    host.clock += 60;
    const InProcessRun run = run_in_process(host, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.substr(0, named.size()), named) << args[0];
  }
  const InProcessRun old = run_in_process(host, {"--history", "--journal=" + second});
  EXPECT_NE(old.out.find("3 change(s) applied, ended"), std::string::npos) << old.out;
}

// --history run elsewhere than in Belmarq's directory says how to name a
// board, rather than only that a journal of no board holds nothing.
TEST(JournalPlaceTest, HistoryOutsideABoardSaysHowToNameOne) {
  TempDir dir;
  TestHost host;
  host.cwd = dir.path();
  host.vars["STATE_DIRECTORY"] = dir.path() + "/state";
  const InProcessRun run = run_in_process(host, {"--history"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "No run is journaled in " + dir.path() + "/state/" +
                         escaped_path_name(dir.path()) + "/journal.\nThe current directory, " +
                         dir.path() +
                         ", holds no BEL.USE: name the board with --board=NAME, or Belmarq's "
                         "directory with -C DIR.\n");
}

}  // namespace
}  // namespace orvane::test
