// PCBoard.DAT and the DOS path clean-up.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/board_config.h"
#include "messages.h"
#include "test_support.h"

namespace orvane::test {
namespace {

// Each row gives a path and the exact text expected back, so rows that come back unchanged matter
// as much as the cut ones. The rows with dots expect the last dot to start the extension and what
// stands before it to become a directory: "..X" gives ".\" and then ".X".
TEST(NormalizePathTest, CutsEachPartToItsDosLength) {
  // With this directory the text before the file name is 3 + 62 + 1 = 66 characters.
  // ABCDEFGHIJ.TXT brings it to exactly 80, so only the name is cut; ABCDEFGHIJKLM.TXT makes 83,
  // so "TXT" goes first and the bare dot stays as the extension.
  const std::string d62(62, 'D');
  // The separators count in the directory's 65 characters. With 63 letters "\A...A\" is exactly 65
  // and stays whole; with 64 it is 66, loses its last separator and gets it back; with 65 one
  // letter goes as well.
  const std::string a63(63, 'A'), a64(64, 'A'), a65(65, 'A');
  struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"C:\\PCB\\MAIN\\USERS.INF", "C:\\PCB\\MAIN\\USERS.INF"},
      {" C:\\PCB\\USERS", "C:\\PCB\\USERS"},
      {"   USERS", "USERS"},
      {"C:\\PCB\\VERYLONGNAME.DATA", "C:\\PCB\\VERYLONG.DAT"},
      {"C:USERS", "C:USERS"},
      {"C:\\PCB\\..", "C:\\PCB\\..\\"},
      {"C:\\PCB\\.", "C:\\PCB\\.\\"},
      {"C:\\PCB\\..X", "C:\\PCB\\.\\.X"},
      {"C:\\PCB\\...X", "C:\\PCB\\..\\.X"},
      {"C:\\PCB\\...", "C:\\PCB\\..\\."},
      {"C:\\PCBPCBNDX.J", "C:\\PCBPCBND.J"},
      {"C:\\PCB\\PCBNDX.", "C:\\PCB\\PCBNDX."},
      {".", ".\\"},
      {"..", "..\\"},
      {"C:.", "C:.\\"},
      {"C:..", "C:..\\"},
      {"C:", "C:"},
      {"C:\\", "C:\\"},
      {"\\", "\\"},
      {"", ""},
      // Name: 8 characters kept; extension: 4 with its dot.
      {"C:\\ABCDEFGH.TXT", "C:\\ABCDEFGH.TXT"},
      {"C:\\ABCDEFGHI.TXT", "C:\\ABCDEFGH.TXT"},
      {"C:\\A.TEXT", "C:\\A.TEX"},
      {"C:\\A.B.C", "C:\\A.B.C"},
      {".profile", ".pro"},
      // Directory: 65 characters kept, then a separator is added if it lost one.
      {"C:\\" + a63 + "\\F", "C:\\" + a63 + "\\F"},
      {"C:\\" + a64 + "\\F", "C:\\" + a64 + "\\F"},
      {"C:\\" + a65 + "\\F", "C:\\" + a64 + "\\F"},
      // Whole path: 80 characters kept.
      {"C:\\" + d62 + "\\ABCDEFGHIJ.TXT", "C:\\" + d62 + "\\ABCDEFGH.TXT"},
      {"C:\\" + d62 + "\\ABCDEFGHIJKLM.TXT", "C:\\" + d62 + "\\ABCDEFGH."},
      // ":" is the drive's only in the second position.
      {"C:\\A:B\\FILE", "C:\\A:B\\FILE"},
      {"AB:C", "AB:C"},
      {"C:/PCB/USERS", "C:/PCB/USERS"},
  };
  // A wrong row does not stop the rows after it, and the input path in the message tells which one
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(normalize_path(c.path), c.expected) << c.path;
}

// Each part keeps its own punctuation: the drive its colon, the directory both its separators, the
// extension its dot. Put end to end, the four parts give the path again.
TEST(SplitPathTest, NamesEachPart) {
  PathParts parts = split_path("C:\\PCB\\MAIN\\USERS.INF");
  EXPECT_EQ(parts.drive, "C:");
  EXPECT_EQ(parts.directory, "\\PCB\\MAIN\\");
  EXPECT_EQ(parts.name, "USERS");
  EXPECT_EQ(parts.extension, ".INF");
  // Merging adds only the separator missing after "PCB": none is put before the directory, an
  // empty extension brings no dot, and the drive letter keeps its case.
  EXPECT_EQ(merge_path({"c:", "PCB", "USERS", ""}), "c:PCB\\USERS");
}

// A PCBoard.DAT written into a temporary directory and read back.
class LoadBoardPathsTest : public ::testing::Test {
 protected:
  // Set before any HostPaths is built on the host, so the temporary directory is the working
  // directory from the first lookup on.
  LoadBoardPathsTest() { host_.cwd = dir_.path(); }

  std::string dat_path() const { return dir_.path() + "/PCBOARD.DAT"; }

  // Lines 1 to `count`, each `eol`-ended, with the three read lines set.
  static std::string lines(int count, const std::string& eol, const std::string& l28 = "C:\\IDX\\",
                           const std::string& l29 = "C:\\U\\USERS",
                           const std::string& l180 = "C:\\U\\USERS.INF") {
    // A count below 180 leaves the later lines out: lines(28, ...) holds the index prefix but
    // neither path, which is how the refusal rows get their short files.
    std::string text;
    for (int n = 1; n <= count; ++n) {
      // The "0" filler is what the tests search for when they patch a line, so changing it here
      // breaks those searches.
      text += (n == 28 ? l28 : n == 29 ? l29 : n == 180 ? l180 : "0") + eol;
    }
    return text;
  }

  // Each call builds a new HostPaths, so nothing looked up for one row can reach the next.
  Status load(const std::string& text, BoardPaths& out) {
    sample::write_file(dat_path(), text);
    HostPaths paths(host_);
    return load_board_paths(paths, dat_path(), out);
  }

  // Declared before host_, so it is destroyed after the host whose working directory names it.
  TempDir dir_;
  TestHost host_;
};

TEST_F(LoadBoardPathsTest, ReadsLines28_29And180) {
  const std::string pad(79, 'P');
  std::string past_5000 = lines(200, "\r\n");
  for (std::size_t at = 0; (at = past_5000.find("\n0\r", at)) != std::string::npos;) {
    past_5000.replace(at + 1, 1, pad);  // line 180 lies past byte 5000
  }
  std::string with_empty_lines = lines(180, "\n");
  with_empty_lines.replace(with_empty_lines.find("0\n"), 2, "\n");  // line 1 is empty
  // Dropping one byte from the CR LF text leaves a CR at the very end, which must not become part
  // of the last path. In the row of the longest lines, the prefix of 71 characters still gets its
  // separator and so comes back with 72.
  struct {
    std::string label;
    std::string text;
    struct {
      std::string index_prefix, users_path, users_inf_path;
    } expected;
  } cases[] = {
      {"CR LF", lines(266, "\r\n"), {"C:\\IDX\\", "C:\\U\\USERS", "C:\\U\\USERS.INF"}},
      {"LF only", lines(266, "\n"), {"C:\\IDX\\", "C:\\U\\USERS", "C:\\U\\USERS.INF"}},
      {"an empty line counts", with_empty_lines, {"C:\\IDX\\", "C:\\U\\USERS", "C:\\U\\USERS.INF"}},
      {"a last line without LF",
       lines(180, "\r\n").substr(0, lines(180, "\r\n").size() - 1),
       {"C:\\IDX\\", "C:\\U\\USERS", "C:\\U\\USERS.INF"}},
      {"a last line without CR LF",
       lines(180, "\r\n").substr(0, lines(180, "\r\n").size() - 2),
       {"C:\\IDX\\", "C:\\U\\USERS", "C:\\U\\USERS.INF"}},
      {"more than 5000 bytes", past_5000, {"C:\\IDX\\", "C:\\U\\USERS", "C:\\U\\USERS.INF"}},
      {"more than 64 KiB",
       lines(200, "\r\n") + std::string(70000, '-'),
       {"C:\\IDX\\", "C:\\U\\USERS", "C:\\U\\USERS.INF"}},
      {"paths normalized, the prefix as read",
       lines(180, "\r\n", " C:\\IDX\\", " C:\\U\\USERSFILE.DATA", "C:\\U\\USERS.INFO"),
       {" C:\\IDX\\", "C:\\U\\USERSFIL.DAT", "C:\\U\\USERS.INF"}},
      {"a separator added to the prefix",
       lines(180, "\r\n", "C:\\PCB"),
       {"C:\\PCB\\", "C:\\U\\USERS", "C:\\U\\USERS.INF"}},
      {"a drive alone needs none",
       lines(180, "\r\n", "C:"),
       {"C:", "C:\\U\\USERS", "C:\\U\\USERS.INF"}},
      {"an empty prefix is the current directory",
       lines(180, "\r\n", ""),
       {"", "C:\\U\\USERS", "C:\\U\\USERS.INF"}},
      {"the longest lines",
       lines(180, "\r\n", std::string(71, 'I'), std::string(79, 'U')),
       {std::string(71, 'I') + "\\", std::string(8, 'U'), "C:\\U\\USERS.INF"}},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so paths left by an earlier row cannot pass for this row's.
    BoardPaths out;
    Status s = load(c.text, out);
    EXPECT_TRUE(s.is_ok()) << c.label << ": " << s.message();
    EXPECT_EQ(out.index_prefix, c.expected.index_prefix) << c.label;
    EXPECT_EQ(out.users_path, c.expected.users_path) << c.label;
    EXPECT_EQ(out.users_inf_path, c.expected.users_inf_path) << c.label;
  }
}

TEST_F(LoadBoardPathsTest, RefusesFilesWithoutUsableLines) {
  std::string nul_early = lines(200, "\r\n");
  nul_early[nul_early.find("0\r\n")] = '\0';
  struct {
    std::string label;
    std::string text;
    std::string message;
  } cases[] = {
      {"27 lines", lines(27, "\r\n"), "PCBoard.DAT has no line 28, Exiting Orvane...\n"},
      {"28 lines", lines(28, "\r\n"), "PCBoard.DAT has no line 29, Exiting Orvane...\n"},
      {"179 lines", lines(179, "\r\n"), "PCBoard.DAT has no line 180, Exiting Orvane...\n"},
      {"empty", "", "PCBoard.DAT has no line 28, Exiting Orvane...\n"},
      {"text ends at a NUL", nul_early, "PCBoard.DAT has no line 28, Exiting Orvane...\n"},
      {"line 28 too long", lines(180, "\r\n", std::string(72, 'I'), std::string(80, 'U')),
       "Line 28 of PCBoard.DAT is longer than 71 characters, Exiting Orvane...\n"},
      {"line 29 too long", lines(180, "\r\n", "C:\\", std::string(80, 'U')),
       "Line 29 of PCBoard.DAT is longer than 79 characters, Exiting Orvane...\n"},
      {"line 180 too long", lines(180, "\r\n", "C:\\", "U", std::string(80, 'F')),
       "Line 180 of PCBoard.DAT is longer than 79 characters, Exiting Orvane...\n"},
      {"checked in order", lines(100, "\r\n", "C:\\", std::string(80, 'U')),
       "Line 29 of PCBoard.DAT is longer than 79 characters, Exiting Orvane...\n"},
      {"line 28 past the first 64 KiB", std::string(70000, '-') + "\r\n" + lines(200, "\r\n"),
       "PCBoard.DAT has no line 28, Exiting Orvane...\n"},
  };
  for (const auto& c : cases) {
    BoardPaths out;
    // Only the message is compared; what a refused load leaves in `out` is not laid down here.
    EXPECT_EQ(load(c.text, out).message(), c.message) << c.label;
  }
}

TEST_F(LoadBoardPathsTest, TellsWhenTheFileCannotBeOpened) {
  // One text is expected for every way the open can fail: an empty path, a missing file, a
  // directory and a read-only file.
  const std::string& message = kDatFailureText;
  HostPaths paths(host_);
  BoardPaths out;
  EXPECT_EQ(load_board_paths(paths, "", out).message(), message);
  EXPECT_EQ(load_board_paths(paths, dir_.path() + "/NONE.DAT", out).message(), message);
  EXPECT_EQ(load_board_paths(paths, dir_.path(), out).message(), message) << "a directory";
  // The text is a good one, so only the file's mode can be the reason for the refusal below.
  sample::write_file(dat_path(), lines(180, "\r\n"));
  ::chmod(dat_path().c_str(), 0444);
  // The file can still be read, yet the load is expected to fail just as for a missing one.
  EXPECT_EQ(load_board_paths(paths, dat_path(), out).message(), message);
}

TEST_F(LoadBoardPathsTest, AHostPathIsUsedAsGiven) {
  // Longer than 80 characters and with long names: cut to DOS lengths it
  // would name nothing.
  const std::string dir = dir_.path() + "/a-directory-name-far-longer-than-dos-allows/and-another";
  ::mkdir((dir_.path() + "/a-directory-name-far-longer-than-dos-allows").c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  sample::write_file(dir + "/pcboard-configuration.dat", lines(180, "\r\n"));
  HostPaths paths(host_);
  BoardPaths out;
  EXPECT_TRUE(load_board_paths(paths, dir + "/pcboard-configuration.dat", out).is_ok());
  EXPECT_EQ(out.users_path, "C:\\U\\USERS");
}

}  // namespace
}  // namespace orvane::test
