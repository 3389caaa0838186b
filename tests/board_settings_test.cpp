// --board=NAME: a command by hand runs on the board as its timer does,
// from the board's settings file.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "driver/board_settings.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

using namespace std::string_literals;

// Runs the orvane program and its settings parser on scratch boards, then compares exit status,
// output and the files left behind. A SettingsBoard builds a sample board in a temporary directory
// with a settings directory beneath it, and its run() points the program there through
// ORVANE_CONFIG_DIR. Tests add or replace .conf files and pick one with --board=NAME. Where a run
// must change nothing, the snapshot is taken after the last setup step and compared once the runs
// are over, so setup added later would count as a change. The parser tests start no process and
// call parse_board_settings directly.
struct SettingsBoard {
  TempDir dir;
  std::string conf_dir;
  // dir has to stay declared above conf_dir: members are initialised in declaration order, and
  // this path is built from dir's.
  SettingsBoard() : conf_dir(dir.path() + "/etc") {
    sample::write_sample_board(dir.path());
    ::mkdir(conf_dir.c_str(), 0755);
    // The mode is set explicitly after the write because the umask decides the mode of a new file.
    // A umask of 0002 could leave 0664, and a file that others may write is refused.
    sample::write_file(conf_dir + "/main.conf",
                       "# The sample board.\n"
                       "ORVANE_PCBOARD_DAT='C:\\PCB\\PCBoard.DAT'\n"
                       "ORVANE_BELMARQ=" +
                           dir.path() + "/C/BELMARQ\n" + "ORVANE_DRIVE_C=" + dir.path() + "/C\n" +
                           "ORVANE_OPTIONS=--no-pause\n");
    ::chmod((conf_dir + "/main.conf").c_str(), 0644);
  }
  // From another directory, with no drive in the environment.
  ProcessRun run(const std::vector<std::string>& args) const {
    // Nothing is added to the arguments, so a test passes --board itself. Drive C can be known to
    // the run through the settings file, as the environment given here holds just the settings
    // directory.
    return run_orvane(dir.path(), {"ORVANE_CONFIG_DIR=" + conf_dir}, args);
  }
};

// Two boards with the same sample content are run, one with everything given by hand and one
// through main.conf, and must end up alike in output and files.
TEST(BoardSettingsTest, ACommandByHandRunsOnTheBoardAsItsTimerDoes) {
  SettingsBoard board;
  TempDir plain;
  sample::write_sample_board(plain.path());
  // The reference run gets as arguments and environment what main.conf gives the other run: the
  // drive, --no-pause and the DOS path of the DAT file. It also starts in the board's own
  // directory, which the other run has to find through ORVANE_BELMARQ.
  const ProcessRun as_timer =
      run_orvane(plain.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + plain.path() + "/C"},
                 {"--no-pause", "C:\\PCB\\PCBoard.DAT"});
  const ProcessRun run = board.run({"--board=main"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The two boards lie in different temporary directories, so equal output also shows that neither
  // board's host path is printed.
  EXPECT_EQ(run.out, as_timer.out);
  // Snapshot keys are relative to the board's root. main.conf exists on this board alone, so it is
  // dropped before comparing, and the journals are left out on both sides.
  Files written = without_journal(snapshot(board.dir.path()));
  written.erase("etc/main.conf");
  EXPECT_EQ(difference(written, without_journal(snapshot(plain.path()))), "");
  // This looks at the journal that the comparison above left out: the first run must have recorded
  // its three changes and its end.
  const ProcessRun history = board.run({"--board=main", "--history"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("  3 change(s) applied, ended\n"), std::string::npos) << history.out;
}

TEST(BoardSettingsTest, SettingsThatAreNotABoardsAreRefused) {
  SettingsBoard board;
  // The setting itself is well formed, so the file's mode is what gets it refused. The chmod is
  // needed because a umask would normally take the write bits for others away.
  sample::write_file(board.conf_dir + "/open.conf", std::string("ORVANE_BELMARQ=/tmp\n"));
  ::chmod((board.conf_dir + "/open.conf").c_str(), 0666);
  const Files before = snapshot(board.dir.path());
  // The wording depends on the account running the tests. Root reads "a file of root's"; an
  // account named bbs reads "a file of root's or bbs's", since its own files are accepted as well.
  const std::string owner = ::geteuid() == 0 ? "root" : ::getpwuid(::geteuid())->pw_name;
  const std::string owners = ::geteuid() == 0 ? "root's" : "root's or " + owner + "'s";
  // The rows are a name with a character outside the permitted set, a name without a file, and a
  // file with too wide a mode. The slash in ../main is refused as part of the name, before any
  // talk of a missing file.
  const struct {
    const char* name;
    // The whole of standard error, final newline included, as it is compared for equality.
    std::string err;
  } rows[] = {
      {"../main",
       "orvane: --board=../main: a board's name is letters, digits and _ . @ - (the part "
       "after orvane@ in its timer)\n"},
      {"mian", "orvane: " + board.conf_dir +
                   "/mian.conf does not exist: the board mian has no "
                   "settings (copy " +
                   board.conf_dir + "/example.conf)\n"},
      {"open", "orvane: " + board.conf_dir + "/open.conf (owner " + owner +
                   ", mode 0666): a run as " + owner + " takes its settings only from a file of " +
                   owners + " that nobody else may write; they are not read (chmod go-w " +
                   board.conf_dir + "/open.conf)\n"},
  };
  for (const auto& row : rows) {
    const ProcessRun run = board.run({std::string("--board=") + row.name});
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_EQ(run.out, "") << row.name;
    EXPECT_EQ(run.err, row.err);
  }
  // One comparison after the loop covers all the rows, as none of them may leave a trace.
  EXPECT_EQ(difference(snapshot(board.dir.path()), before), "");
}

}  // namespace
// The settings as a sysop writes them, read one way only: a DOS path as it
// stands, quoted or not; what systemd's EnvironmentFile= read another way
// (and which the timer's service once read so) refused with its line and
// the fix.
TEST(BoardSettingsTest, ReadsTheSettingsAsWrittenAndRefusesWhatReadsTwoWays) {
  const struct {
    std::string text;
    std::string dat;  // or the refusal
    // Rows that leave this out expect no options at all, which is checked too.
    std::vector<std::string> options = {};
  } rows[] = {
      {"ORVANE_PCBOARD_DAT=C:\\PCB\\PCBoard.DAT\n", "C:\\PCB\\PCBoard.DAT"},
      {"ORVANE_PCBOARD_DAT='C:\\PCB\\PCBoard.DAT'\n", "C:\\PCB\\PCBoard.DAT"},
      {"ORVANE_PCBOARD_DAT=\"C:\\PCB\\PCBoard.DAT\"\n", "C:\\PCB\\PCBoard.DAT"},
      {"  ORVANE_PCBOARD_DAT = C:\\PCB\\PCBoard.DAT  \r\n\n# a note\n; another\n",
       "C:\\PCB\\PCBoard.DAT"},
      {"ORVANE_PCBOARD_DAT=A\nORVANE_PCBOARD_DAT=C:\\B.DAT\n", "C:\\B.DAT"},
      {"ORVANE_OPTIONS=--no-pause\t --dosbox=/a/b.conf\n",
       "",
       {"--no-pause", "--dosbox=/a/b.conf"}},
      {"ORVANE_OPTIONS=\n", ""},
      {"ORVANE_PCBOARD_DAT='C:\\PCB\\PCBoard.DAT' # the board\n",
       "line 1: text follows the value's closing quote; put a comment on a line of its own"},
      {"ORVANE_OPTIONS=--no-pause # quiet\n",
       "line 1: a '#' after a blank in the value, which starts no comment there; put a "
       "comment on a line of its own"},
      {"# the board's path \\\nORVANE_PCBOARD_DAT=C:\\X.DAT\n",
       "line 1: the comment ends in a backslash, which systemd took to join the next line to "
       "it; take the backslash away"},
      {"\nORVANE_PCBOARD_DAT=C:\\PCB\\\n",
       "line 2: the value ends in a backslash, which systemd took to join the next line to it; "
       "take it away, or put the value in single quotes"},
      {"ORVANE_PCBOARD_DAT=\"C:\\\\PCB\\\\PCBoard.DAT\"\n",
       "line 1: a backslash before \\ between double quotes, which systemd took as an escape; "
       "put the value in single quotes, as it is to be read"},
      {"ORVANE_PCBOARD_DAT='C:\\PCB\n",
       "line 1: the value's single quote is not closed on its line; close it there"},
      {"ORVANE_DRIVE_C=/x\0junk\n"s, "line 1: a NUL byte; the file is not text"},
      {"ORVANE_BELMARQ=/srv\x1b[2J\n",
       "line 1: a control byte (0x1B) in the value of ORVANE_BELMARQ; take it away"},
      {"ORVANE_PCBOARD=C:\\PCB\\PCBoard.DAT\n",
       "line 1: 'ORVANE_PCBOARD' is not a setting (ORVANE_PCBOARD_DAT, ORVANE_BELMARQ, "
       "ORVANE_OPTIONS, ORVANE_DRIVE_<LETTER>); take it away"},
      {"ORVANE_DRIVE_c=/srv/dos/c\n",
       "line 1: 'ORVANE_DRIVE_c' is not a setting (ORVANE_PCBOARD_DAT, ORVANE_BELMARQ, "
       "ORVANE_OPTIONS, ORVANE_DRIVE_<LETTER>); take it away"},
      {"ORVANE_PCBOARD_DAT\n", "line 1: no '=' in it; a setting is NAME=VALUE"},
  };
  for (const auto& row : rows) {
    // A fresh object for each row, so that a value read from one text cannot make the next row
    // pass.
    BoardSettings settings;
    const std::optional<std::string> why = parse_board_settings(row.text, settings);
    // The prefix "line " marks a row as a refusal, so an expected DAT path must not begin with it.
    // If such a text is accepted after all, the failure shows "read" against the expected message.
    if (row.dat.rfind("line ", 0) == 0) {
      EXPECT_EQ(why.value_or("read"), row.dat) << row.text;
    } else {
      EXPECT_EQ(why.value_or(""), "") << row.text;
      // Both fields are compared on every accepted row, so a text that sets one also proves the
      // other stayed empty.
      EXPECT_EQ(settings.dat, row.dat) << row.text;
      EXPECT_EQ(settings.options, row.options) << row.text;
    }
  }
  BoardSettings drives;
  ASSERT_EQ(parse_board_settings("ORVANE_DRIVE_C=/srv/dos/c\nORVANE_DRIVE_D='/srv/d d'\n", drives),
            std::nullopt);
  // The keys are the full setting names, not the bare letters, and the quoted value keeps its
  // inner blank.
  EXPECT_EQ(drives.drives, (std::map<std::string, std::string>{{"ORVANE_DRIVE_C", "/srv/dos/c"},
                                                               {"ORVANE_DRIVE_D", "/srv/d d"}}));
}

// The example the package installs reads as it says.
TEST(BoardSettingsTest, ThePackagesExampleReads) {
  // The example comes from the source tree, so a change to its values has to be made in the
  // expectations below as well.
  const Bytes example = read_file(std::string(ORVANE_SOURCE_DIR) + "/packaging/example.conf");
  BoardSettings settings;
  ASSERT_EQ(parse_board_settings(std::string(example.begin(), example.end()), settings),
            std::nullopt);
  EXPECT_EQ(settings.dat, "C:\\PCB\\PCBoard.DAT");
  EXPECT_EQ(settings.belmarq, "/srv/dos/c/BELMARQ");
  EXPECT_EQ(settings.options,
            std::vector<std::string>{"--dosbox=/home/bbs/.dosbox/dosbox-0.74-3.conf"});
}

// What is refused is told with the file's name and line, and nothing runs.
TEST(BoardSettingsTest, ARefusedLineEndsTheRunWithTheFileAndTheLine) {
  SettingsBoard board;
  // This replaces the main.conf that the constructor wrote. The first line is valid, which shows
  // that good lines ahead of a bad one do not let the run begin.
  sample::write_file(board.conf_dir + "/main.conf",
                     "ORVANE_BELMARQ=" + board.dir.path() + "/C/BELMARQ\n" +
                         "ORVANE_PCBOARD_DAT='C:\\PCB\\PCBoard.DAT' # the board\n");
  const Files before = snapshot(board.dir.path());
  const ProcessRun run = board.run({"--board=main"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The message is the parser's reason with the file's path put before its line number.
  EXPECT_EQ(run.err, "orvane: " + board.conf_dir +
                         "/main.conf line 2: text follows the value's closing quote; put a "
                         "comment on a line of its own\n");
  EXPECT_EQ(difference(snapshot(board.dir.path()), before), "");
}

// --format=json asked in the settings' options holds on every exit, a
// usage error among them.
TEST(BoardSettingsTest, JsonAskedInTheSettingsHoldsOnEveryExit) {
  SettingsBoard board;
  // The format option stands before the unknown one, and both come from the file; the command line
  // holds nothing but --board.
  sample::write_file(board.conf_dir + "/main.conf", "ORVANE_BELMARQ=" + board.dir.path() +
                                                        "/C/BELMARQ\n" +
                                                        "ORVANE_OPTIONS=--format=json --bogus\n");
  const ProcessRun run = board.run({"--board=main"});
  // A usage error exits with 2, where settings that are refused exit with 1.
  EXPECT_EQ(run.status, 2);
  // The error goes to standard output as one JSON object, with the line break inside the message
  // escaped and the exit status repeated as a field.
  EXPECT_EQ(run.out,
            "{\"error\":\"unrecognized option '--bogus'\\nTry 'orvane --help' for more "
            "information.\",\"exit_status\":2,\"lines\":[]}\n");
}

// A run as root takes its settings only from root: not from a file another
// account owns, nor through a directory another account may change, nor
// by a symbolic link.
TEST(BoardSettingsTest, OnlyRootsSettingsSteerARunAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  SettingsBoard board;
  const std::string conf = board.conf_dir + "/main.conf";
  const std::string theirs = board.dir.path() + "/theirs";
  ::mkdir(theirs.c_str(), 0755);
  // The directory is root's with mode 0755, so the file's owner is the one thing wrong in this
  // row.
  sample::write_file(theirs + "/x.conf", "ORVANE_OPTIONS=--user=root\n");
  ASSERT_EQ(::chown((theirs + "/x.conf").c_str(), 65534, 65534), 0);
  // The link is reported as a link, under its own name, and not for the owner of the file it leads
  // to.
  ASSERT_EQ(::symlink((theirs + "/x.conf").c_str(), (board.conf_dir + "/link.conf").c_str()), 0);
  const std::string open_dir = board.dir.path() + "/open";
  ::mkdir(open_dir.c_str(), 0755);
  ::chmod(open_dir.c_str(), 0777);
  // Here the file is root's own and the directory's mode 0777 is at fault. Whoever may write the
  // directory could put another file in its place.
  sample::write_file(open_dir + "/main.conf", "ORVANE_OPTIONS=--user=root\n");
  const Files before = snapshot(board.dir.path());
  const struct {
    std::string config_dir, board, err;
  } rows[] = {
      {theirs, "x",
       "orvane: " + theirs +
           "/x.conf (owner nobody, mode 0644): a run as root takes its settings only from a "
           "file of root's that nobody else may write; they are not read (chown root: " +
           theirs + "/x.conf)\n"},
      {board.conf_dir, "link",
       "orvane: " + board.conf_dir + "/link.conf: " + board.conf_dir +
           "/link.conf is a symbolic link\n"},
      {open_dir, "main",
       "orvane: " + open_dir + "/main.conf lies in " + open_dir +
           " (owner root, mode 0777), which another account may change: a run as root takes "
           "its settings only from directories of root's that nobody else may write; they are "
           "not read (chmod go-w " +
           open_dir + ")\n"},
  };
  for (const auto& row : rows) {
    // run_orvane is called directly because each row brings its own settings directory, while
    // board.run would use the one in conf_dir.
    const ProcessRun run = run_orvane(board.dir.path(), {"ORVANE_CONFIG_DIR=" + row.config_dir},
                                      {"--board=" + row.board, "--drives"});
    EXPECT_EQ(run.status, 1) << row.board;
    EXPECT_EQ(run.out, "") << row.board;
    EXPECT_EQ(run.err, row.err);
  }
  EXPECT_EQ(difference(snapshot(board.dir.path()), before), "");
}

// Another account that may write the settings' directory swaps its own
// file with root's while root's runs read them, as fast as it can: not
// one run takes its settings.
TEST(BoardSettingsTest, AnAccountSwappingFilesNeverSteersRootsRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  SettingsBoard board;
  ::chmod(board.dir.path().c_str(), 0755);
  const std::string dir = board.dir.path() + "/swap";
  ::mkdir(dir.c_str(), 0777);
  ::chmod(dir.c_str(), 0777);
  // Ownership belongs to the file, not to its name, so after each exchange t6a.conf is by turns
  // root's file and the other account's. The two paths tell which of them a run has read.
  sample::write_file(dir + "/t6a.conf", "ORVANE_DRIVE_C=/roots\n");
  sample::write_file(dir + "/x.conf", "ORVANE_DRIVE_C=/theirs\n");
  ASSERT_EQ(::chown((dir + "/x.conf").c_str(), 65534, 65534), 0);
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // The group is given up first, since a process that is no longer root could not change it.
    // _exit keeps the child from running the test framework's own exit work.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const std::string a = dir + "/t6a.conf", b = dir + "/x.conf";
    // The exchange is atomic, so t6a.conf exists at every moment and no run can fail for want of
    // the file. The loop has no end of its own; the parent kills the child after its runs.
    for (;;)
      ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 2 /* RENAME_EXCHANGE */);
  }
  int theirs = 0, runs = 0;
  // The checks in this loop are EXPECT, as an ASSERT would return from the test before the kill
  // below and leave the child swapping.
  for (; runs < 300; ++runs) {
    const ProcessRun run =
        run_orvane(board.dir.path(), {"ORVANE_CONFIG_DIR=" + dir}, {"--board=t6a", "--drives"});
    if (run.out.find("/theirs") != std::string::npos) ++theirs;
    // Every run has to be refused, even one that meets root's file, because the directory is open
    // to another account.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ(theirs, 0) << "of " << runs << " runs";
}

}  // namespace orvane::test
