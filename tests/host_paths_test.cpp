// DOS paths found on the host: drives, separators and case.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "host/host_paths.h"
#include "test_support.h"

namespace orvane::test {
namespace {

// Checks how HostPaths turns a DOS path into a host path, using a small directory tree under a
// temporary root. The fixture builds two drive directories, a place outside both and two symbolic
// links; a test then sets the drive variables on the TestHost, and where needed the current
// directory, and constructs a HostPaths over it. Answers come back as return values, while the
// reasons for refusals gather in the host's err_text. A HostPaths remembers what it has told, so a
// test that depends on messages needs a new one.
class HostPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& r = root_.path();
    // Parents stand before their children, since mkdir makes one level at a time.
    for (const char* d : {"/c", "/c/PCB", "/c/PCB/MAIN", "/c/PCB/BELMARQ", "/c/Clash", "/d",
                          "/d/PCB", "/d/PCB/MAIN", "/d/PCB/MAIN/INDEX", "/elsewhere"}) {
      ::mkdir((r + d).c_str(), 0755);
    }
    // USERS is upper case and users.inf lower, so a lookup has to cope with either. Keeping abc
    // beside ABC needs a host file system that tells case apart.
    for (const char* f : {"/c/PCB/MAIN/USERS", "/c/PCB/MAIN/users.inf", "/c/Clash/abc",
                          "/c/Clash/ABC", "/d/PCB/MAIN/INDEX/PCBNDX.J"}) {
      sample::write_file(r + f, "x");
    }
    EXPECT_EQ(::symlink((r + "/c/PCB/MAIN").c_str(), (r + "/c/LINK").c_str()), 0);
    // A second way to the C drive's directory: the same files under another spelling.
    EXPECT_EQ(::symlink((r + "/c").c_str(), (r + "/clink").c_str()), 0);
    // This lies on neither drive, so a path without a drive letter has nothing to start from
    // unless a test moves the current directory.
    host_.cwd = r + "/elsewhere";
  }

  TempDir root_;
  TestHost host_;
};

TEST_F(HostPathsTest, ResolvesAsDosDoesAndNeverLeavesTheDrive) {
  const std::string r = root_.path();
  const std::string belmarq = r + "/c/PCB/BELMARQ";
  const std::string outside = r + "/elsewhere";
  // The trailing slash must not show up doubled in the result: C:\PCB still becomes /c/PCB under
  // the root.
  const std::map<std::string, std::string> c_only = {{"ORVANE_DRIVE_C", r + "/c/"}};
  const std::map<std::string, std::string> c_and_d = {{"ORVANE_DRIVE_C", r + "/c"},
                                                      {"ORVANE_DRIVE_D", r + "/d"}};
  // E: lies inside C:, so /c/PCB/BELMARQ is on both. Taking the deepest makes \MAIN\USERS mean
  // /c/PCB/MAIN/USERS; C: would give /c/MAIN/USERS.
  const std::map<std::string, std::string> nested = {{"ORVANE_DRIVE_C", r + "/c"},
                                                     {"ORVANE_DRIVE_E", r + "/c/PCB"}};
  // The current directory is spelled /c/PCB/BELMARQ and the drive /clink, so comparing the two
  // texts would find no drive. The match has to go by the directory itself, and the answer keeps
  // the drive's own spelling.
  const std::map<std::string, std::string> through_link = {{"ORVANE_DRIVE_F", r + "/clink"}};
  const PathOrigin board = PathOrigin::kBoard, host = PathOrigin::kHost;
  struct {
    std::string label;
    std::string path;
    // kBoard paths follow the drive rules. kHost paths skip the mapping, though separators and
    // case are still adapted: MAIN\USERS becomes ./MAIN/USERS.
    PathOrigin origin;
    std::string cwd;
    std::map<std::string, std::string> drives;
    // No value means the path was refused. A name that is merely missing is not refused:
    // C:\PCB\NONE\USERS yields a host path with the unmatched parts as spelled.
    std::optional<std::string> expected;
  } cases[] = {
      {"a full path", "C:\\PCB\\MAIN\\USERS", board, outside, c_only, r + "/c/PCB/MAIN/USERS"},
      {"another case, / for \\", "c:/pcb/main/Users", board, outside, c_only,
       r + "/c/PCB/MAIN/USERS"},
      {"a lower-case host name", "C:\\PCB\\MAIN\\USERS.INF", board, outside, c_only,
       r + "/c/PCB/MAIN/users.inf"},
      {"doubled separators", "C:\\PCB\\\\MAIN\\USERS", board, outside, c_only,
       r + "/c/PCB/MAIN/USERS"},
      {"a name not there is the name as spelled", "C:\\PCB\\NONE\\USERS", board, outside, c_only,
       r + "/c/PCB/NONE/USERS"},
      {"drive-relative, the current directory on the drive", "C:USERS", board, r + "/c/PCB/MAIN",
       c_only, r + "/c/PCB/MAIN/USERS"},
      {"drive-relative, the current directory elsewhere", "C:PCB\\MAIN\\USERS", board, outside,
       c_only, r + "/c/PCB/MAIN/USERS"},
      {".. at the root stays there", "C:\\..\\..\\..\\ETC\\SHADOW", board, outside, c_only,
       r + "/c/ETC/SHADOW"},
      {".. by name, then down again", "C:\\PCB\\..\\..\\PCB\\.\\MAIN\\USERS", board, outside,
       c_only, r + "/c/PCB/MAIN/USERS"},
      {"drive-relative .. stops at the root", "C:..\\..\\..\\..\\X", board, r + "/c/PCB/MAIN",
       c_only, r + "/c/X"},
      {"rooted, no drive: the current drive's root", "\\PCB\\MAIN\\USERS", board, belmarq, c_only,
       r + "/c/PCB/MAIN/USERS"},
      {"rooted with /", "/PCB/MAIN/USERS", board, belmarq, c_only, r + "/c/PCB/MAIN/USERS"},
      {"rooted, the current directory on no drive", "\\PCB\\MAIN\\USERS", board, outside, c_only,
       std::nullopt},
      {"a 15.x install: relative to Belmarq's directory", "..\\MAIN\\USERS", board, belmarq, c_only,
       r + "/c/PCB/MAIN/USERS"},
      {"relative .. stops at the drive's root", "..\\..\\..\\..\\ETC\\SHADOW", board, belmarq,
       c_only, r + "/c/ETC/SHADOW"},
      {"relative, the current directory on no drive", "..\\MAIN\\USERS", board, outside, c_only,
       std::nullopt},
      {"a network path", "\\\\SERVER\\SHARE\\USERS", board, belmarq, c_only, std::nullopt},
      {"nested drives: the deepest holds the current directory", "\\MAIN\\USERS", board, belmarq,
       nested, r + "/c/PCB/MAIN/USERS"},
      {"an index in its own directory on D:", "D:\\PCB\\MAIN\\INDEX\\PCBNDX.J", board, belmarq,
       c_and_d, r + "/d/PCB/MAIN/INDEX/PCBNDX.J"},
      {"a drive reached through a link", "\\PCB\\MAIN\\USERS", board, belmarq, through_link,
       r + "/clink/PCB/MAIN/USERS"},
      {"a link inside the drive is followed", "C:\\LINK\\USERS", board, outside, c_only,
       r + "/c/LINK/USERS"},
      {"a host path is used as given", "MAIN\\USERS", host, r + "/c/PCB", c_only, "./MAIN/USERS"},
      {"a host path, case ignored", r + "/C/pcb/MAIN/users", host, outside, c_only,
       r + "/c/PCB/MAIN/USERS"},
      {"a host path may leave every drive", "../../elsewhere", host, belmarq, c_only,
       "./../../elsewhere"},
      {"names that clash ignoring case", "C:\\CLASH\\Abc", board, outside, c_only, std::nullopt},
      {"the exact one of two", "C:\\Clash\\abc", board, outside, c_only, r + "/c/Clash/abc"},
      {"an empty path", "", board, outside, c_only, std::nullopt},
  };
  for (const auto& c : cases) {
    host_.cwd = c.cwd;
    host_.vars = c.drives;
    host_.err_text.clear();
    // Built after the host is set up, and new for each row: a message already told would be left
    // out the second time, and the check on err_text would fail.
    HostPaths paths(host_);
    EXPECT_EQ(paths.resolve(c.path, c.origin), c.expected) << c.label;
    // Success is silent and a refusal gives its reason, except for the empty path, which is
    // refused without a word.
    EXPECT_EQ(host_.err_text.empty(), c.expected.has_value() || c.path.empty())
        << c.label << ": " << host_.err_text;
  }

  // ".." runs of every depth, from the root and from a directory two deep.
  host_.vars = c_only;
  host_.cwd = r + "/c/PCB/MAIN";
  HostPaths paths(host_);
  for (int depth = 0; depth <= 6; ++depth) {
    std::string dots;
    for (int i = 0; i < depth; ++i)
      dots += "..\\";
    const std::vector<std::string> from = {"PCB", "MAIN"};
    std::string expected = r + "/c";
    // Each ".." removes one of the two directories, and those past the second remove nothing:
    // depth 0 leaves /c/PCB/MAIN, depth 1 leaves /c/PCB, and depths 2 to 6 leave /c. X is in none
    // of them, so its name stays as given.
    for (int i = 0; i < 2 - std::min(depth, 2); ++i)
      expected += "/" + from[i];
    EXPECT_EQ(paths.resolve("C:\\PCB\\MAIN\\" + dots + "X"), expected + "/X") << depth;
    // C: without a backslash, and a path without a drive, both start from the current directory.
    // That is /c/PCB/MAIN here, so they must agree with the full path above.
    EXPECT_EQ(paths.resolve("C:" + dots + "X"), expected + "/X") << depth;
    EXPECT_EQ(paths.resolve(dots + "X"), expected + "/X") << depth;
    // From the root there is nothing to remove, whatever the depth.
    EXPECT_EQ(paths.resolve("C:\\" + dots + "X"), r + "/c/X") << depth;
  }
}

TEST_F(HostPathsTest, TellsWhyAPathNamesNothing) {
  const std::string r = root_.path();
  host_.vars["ORVANE_DRIVE_C"] = r + "/c";
  host_.cwd = r + "/elsewhere";
  HostPaths paths(host_);
  // Called without an origin, resolve applies the board's rules, which is why a relative path is
  // refused here.
  EXPECT_FALSE(paths.resolve("..\\MAIN\\USERS"));
  EXPECT_FALSE(paths.resolve("\\PCB\\USERS"));
  EXPECT_FALSE(paths.resolve("\\\\SERVER\\SHARE\\USERS"));
  EXPECT_FALSE(paths.resolve("C:\\CLASH\\Abc"));
  EXPECT_FALSE(paths.open("C:\\PCB\\NONE\\USERS").file);
  // A missing file is reported by exists too, not just by open.
  EXPECT_FALSE(paths.exists("C:\\PCB\\MAIN\\USERS.DAT"));
  EXPECT_FALSE(paths.open("C:\\PCB\\MAIN").file);
  EXPECT_FALSE(paths.open("C:\\PCB\\MAIN").file);  // told once
  // Eight calls give seven messages, in the order of the calls, because the second open of the
  // directory adds none. The first two share a cause but not a path, and both are told.
  EXPECT_EQ(host_.err_text,
            "orvane: ..\\MAIN\\USERS has no drive, and the current directory is on no mapped "
            "drive; set ORVANE_DRIVE_<LETTER> for the drive Belmarq runs on\n"
            "orvane: \\PCB\\USERS has no drive, and the current directory is on no mapped drive; "
            "set ORVANE_DRIVE_<LETTER> for the drive Belmarq runs on\n"
            "orvane: \\\\SERVER\\SHARE\\USERS is a network path, which cannot be opened here; "
            "name it by a mapped drive\n"
            "orvane: " +
                r +
                "/c/Clash: several entries match Abc ignoring case (ABC, abc) and none "
                "matches exactly\n"
                "orvane: C:\\PCB\\NONE\\USERS (" +
                r +
                "/c/PCB/NONE/USERS): No such file or "
                "directory\n"
                "orvane: C:\\PCB\\MAIN\\USERS.DAT (" +
                r +
                "/c/PCB/MAIN/USERS.DAT): No such file or "
                "directory\n"
                "orvane: C:\\PCB\\MAIN (" +
                r + "/c/PCB/MAIN): is a directory, not a regular file\n");
}

TEST_F(HostPathsTest, OpensAndTestsThroughTheMapping) {
  host_.vars["ORVANE_DRIVE_C"] = root_.path() + "/c";
  HostPaths paths(host_);
  // The drive letter, the directories and part of the file name differ in case from what is on
  // disk, and users.inf is still found.
  EXPECT_TRUE(paths.open("c:\\pcb\\main\\users.INF").file);
  // A directory counts as existing, although open refuses it.
  EXPECT_TRUE(paths.exists("C:\\PCB\\MAIN"));
  EXPECT_FALSE(paths.exists("C:\\PCB\\MAIN\\PCBNDX.A"));
  EXPECT_FALSE(paths.open("C:\\PCB\\MAIN\\PCBNDX.A").file);
}

TEST_F(HostPathsTest, AnUnmappedDriveNamesNothingAndIsToldOncePerDrive) {
  // An empty value counts as no mapping, just like the unset variable for D:.
  host_.vars["ORVANE_DRIVE_E"] = "";
  HostPaths paths(host_);
  // This call and the next name one drive in two cases, so they share a single message, which
  // speaks of the drive and not of the path.
  EXPECT_FALSE(paths.exists("D:\\PCB\\USERS"));
  EXPECT_FALSE(paths.open("d:\\PCB\\USERS").file);
  EXPECT_FALSE(paths.open("E:USERS").file);
  EXPECT_EQ(host_.err_text,
            "orvane: drive D: is not mapped to a host directory; set ORVANE_DRIVE_D\n"
            "orvane: drive E: is not mapped to a host directory; set ORVANE_DRIVE_E\n");
}

}  // namespace
}  // namespace orvane::test
