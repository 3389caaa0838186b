// Started as root, the real binary works with the rights of the board's
// owner: what a DOS program can write (PCBoard.DAT, the index, the change
// list) cannot steer it into a file only root may write.
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include <gtest/gtest.h>

#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

void chown_tree(const std::string& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
  for (const auto& [rel, bytes] : snapshot(path)) {
    std::string at = path;
    for (std::size_t from = 0, slash; from <= rel.size(); from = slash + 1) {
      slash = rel.find('/', from);
      if (slash == std::string::npos) slash = rel.size();
      at = path + "/" + rel.substr(0, slash);
      ASSERT_EQ(::lchown(at.c_str(), uid, gid), 0) << at;
    }
  }
}

// A board that `nobody` owns, whose drive C: is the host's root (as old
// dosemu set-ups map it), and whose PCBoard.DAT names a root-owned copy of
// its USERS file outside the board.
struct HostileBoard {
  TempDir dir;
  std::string belmarq, target;
  Bytes target_before;

  HostileBoard() {
    ::chmod(dir.path().c_str(), 0755);
    sample::write_sample_board(dir.path());
    ::mkdir((dir.path() + "/ROOT").c_str(), 0755);
    target = dir.path() + "/ROOT/USERS";
    target_before = read_file(dir.path() + "/" + kUsers);
    sample::write_file(target, target_before);
    ::chmod(target.c_str(), 0644);
    auto dos = [&](const std::string& host_path) {
      std::string path = "C:" + host_path;
      for (char& c : path)
        c = c == '/' ? '\\' : c;
      return path;
    };
    std::string dat = sample::pcboard_dat(dos(dir.path() + "/C/PCB/MAIN/"), dos(target),
                                          dos(dir.path() + "/" + kUsersInf));
    const std::string node_status = "C:\\PCB\\MAIN\\USERNET.DAT";
    dat.replace(dat.find(node_status), node_status.size(),
                dos(dir.path() + "/C/PCB/MAIN/USERNET.DAT"));
    sample::write_file(dir.path() + "/" + kDat, dat);
    chown_tree(dir.path() + "/C", kNobody, kNogroup);
    belmarq = dir.path() + "/" + kBelmarqDir;
  }

  // With drive C: at the host's root no journal can lie off the drives.
  ProcessRun run(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = options;
    args.push_back("--no-journal");
    args.push_back(dir.path() + "/" + kDat);
    return run_orvane(belmarq, {"ORVANE_DRIVE_C=/"}, args);
  }
};

const std::string kRootDrive =
    "orvane: drive C: is the host's root directory, so the board's paths can name any file of the "
    "host\n";

TEST(AccountTest, RootWorksAsTheBoardsOwnerAndCannotBeSteeredOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  HostileBoard board;
  const Files before = snapshot(board.dir.path());
  ProcessRun outcome = board.run();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.out.find("Changing JOHN DOE ...Could not locate USERS file, Ending Orvane "
                             "Session\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(
      outcome.err, kRootDrive + "orvane: " +
                       [&] {
                         std::string dos = "C:" + board.target;
                         for (char& c : dos)
                           c = c == '/' ? '\\' : c;
                         return dos;
                       }() +
                       " (" + board.target + "): Permission denied (as user nobody)\n");
  EXPECT_EQ(read_file(board.target), board.target_before) << "the root-owned file is untouched";
  EXPECT_EQ(difference(snapshot(board.dir.path()), before), "");
}

// An account that may not read PCBoard.DAT is told whose it is: the path
// was right.
TEST(AccountTest, AnAccountThatMayNotReadTheBoardIsToldWhoseItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  sample::write_sample_board(dir.path());
  ASSERT_EQ(::chmod((dir.path() + "/" + kDat).c_str(), 0600), 0);
  const Files before = snapshot(dir.path());
  const ProcessRun outcome =
      run_orvane(dir.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + dir.path() + "/C"},
                 {"--user=nobody", "--no-journal", "C:\\PCB\\PCBoard.DAT"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out,
            "Error in opening the PCBoard.DAT file.\nCheck the command line arguments.\nEnsure "
            "the complete path is listed.\n");
  EXPECT_EQ(outcome.err, "orvane: C:\\PCB\\PCBoard.DAT (" + dir.path() +
                             "/C/PCB/PCBOARD.DAT): Permission denied (as user nobody)\n"
                             "orvane: the path is right, but this account may not open the file; "
                             "run as root, its owner\n");
  EXPECT_EQ(difference(snapshot(dir.path()), before), "");
}

TEST(AccountTest, UserNamesTheAccountAndRootKeepsRootOnlyWhenAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  {
    HostileBoard board;
    const Files before = snapshot(board.dir.path());
    ProcessRun outcome = board.run({"--user=no-such-user"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "orvane: there is no user 'no-such-user' on this host\n");
    EXPECT_EQ(difference(snapshot(board.dir.path()), before), "");
  }
  {
    HostileBoard board;
    ProcessRun outcome = board.run({"--user=nobody"});
    EXPECT_EQ(outcome.status, 1) << "nobody cannot write root's file either";
    EXPECT_EQ(read_file(board.target), board.target_before);
  }
  {
    HostileBoard board;
    ProcessRun outcome = board.run({"--user=root"});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.err,
              kRootDrive +
                  "orvane: a change that would give or take the sysop's rights is left pending; "
                  "check it in Belmarq, and run with --allow-sysop-level to apply it\n");
    EXPECT_NE(read_file(board.target), board.target_before) << "root writes where it is told to";
  }
}

// Root keeps root's rights on a board root owns only where nobody else can
// write on the way; a board given away keeps the account's own group.
TEST(AccountTest, RootKeepsItsRightsOnlyWhereOthersCannotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string dat = "C:\\PCB\\PCBoard.DAT";
  const struct {
    const char* label;
    mode_t mode;  // of the directory that holds the board
    int status;
  } cases[] = {
      {"others may write the board's directory", 0777, 1},
      {"the board's group may write it", 0775, 1},
      {"a sticky directory root owns, as /tmp", 01777, 0},
      {"only root may write", 0755, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    sample::write_sample_board(dir.path() + "/board");
    ASSERT_EQ(::chmod((dir.path() + "/board").c_str(), c.mode), 0);
    const std::string root = dir.path() + "/board";
    const Files before = snapshot(root);
    const ProcessRun run =
        run_orvane(root + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + root + "/C"}, {dat});
    EXPECT_EQ(run.status, c.status) << c.label << "\n" << run.out << run.err;
    if (c.status == 1) {
      EXPECT_EQ(run.err, "orvane: " + root +
                             " is writable by others; running as root there would let them steer "
                             "root's writes\n")
          << c.label;
      EXPECT_EQ(difference(snapshot(root), before), "") << c.label << ": nothing is written";
    }
  }

  // A board given to nobody with root's group left on it: the run takes
  // nobody's own group from the password database, never 0.
  TempDir dir;
  sample::write_sample_board(dir.path());
  ::chmod(dir.path().c_str(), 0755);
  chown_tree(dir.path() + "/C", kNobody, 0);
  const ProcessRun given =
      run_orvane(dir.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + dir.path() + "/C"}, {dat});
  EXPECT_EQ(given.status, 0) << given.out << given.err;
  struct stat journal;
  ASSERT_EQ(::stat((on_disk(dir.path(), kJournal)).c_str(), &journal), 0);
  EXPECT_EQ(journal.st_uid, kNobody);
  EXPECT_EQ(journal.st_gid, kNogroup) << "the account's own group, not the directory's";
  // Root made the state directory its own and the board's the account's.
  const std::string board_dir = on_disk(dir.path(), "state/orvane/<board>");
  for (const auto& [made, uid, mode] : {std::tuple(state_dir(dir.path()), 0u, 0755u),
                                        std::tuple(board_dir, unsigned{kNobody}, 0700u)}) {
    struct stat st;
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, uid) << made;
    EXPECT_EQ(st.st_mode & 07777, mode) << made;
  }
  // A board's directory another account holds is not written into.
  ASSERT_EQ(::chown(board_dir.c_str(), 0, 0), 0);
  const Files before = snapshot(dir.path());
  const ProcessRun refused =
      run_orvane(dir.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + dir.path() + "/C"}, {dat});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "orvane: the journal's directory " + board_dir +
                             " (owner uid 0) is not the run's alone; the run works as uid 65534 "
                             "and keeps its journal only where nobody else can write\n");
  EXPECT_EQ(difference(snapshot(dir.path()), before), "");
}

}  // namespace
}  // namespace orvane::test

namespace orvane::test {
namespace {

// A mount of a directory the run's account may not read (mount f ~root,
// the map read as nobody) says so, not that it is no directory.
TEST(AccountTest, AMountTheAccountMayNotReadSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  sample::write_sample_board(dir.path());
  chown_tree(dir.path(), kNobody, kNogroup);
  const std::string secret = dir.path() + "/secret";
  ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
  const std::string conf = dir.path() + "/dosbox.conf";
  sample::write_file(conf, "[autoexec]\r\nMOUNT C \"" + dir.path() + "/C\"\r\nMOUNT F \"" + secret +
                               "\"\r\nC:\r\n");
  const ProcessRun drives =
      run_orvane(dir.path() + "/" + kBelmarqDir, {},
                 {"--user=nobody", "--drives", "--dosbox=" + conf, "C:\\PCB\\PCBoard.DAT"});
  EXPECT_EQ(drives.status, 0) << drives.out << drives.err;
  EXPECT_EQ(drives.err, "orvane: " + conf + " line 3: drive F: \"" + secret +
                            "\" is a directory this account may not read; run as one that may; "
                            "left out\n");
}

}  // namespace
}  // namespace orvane::test
