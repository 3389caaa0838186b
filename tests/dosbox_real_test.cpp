// The drive map against a real DOSBox (Debian's dosbox, run headless): for
// each configuration, DOSBox's own mount list (mount > Y:\MOUNTS.TXT) and
// orvane --drives must agree, letter by letter, or orvane must map less and
// say why on standard error. DOSBox is the ground truth, not our reading of
// it.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "config/emulator_drives.h"
#include "host/host_paths.h"
#include "test_support.h"

namespace orvane::test {
namespace {

// Runs a real DOSBox on generated configurations and checks orvane's drive map against what DOSBox
// itself mounted. Each row's autoexec lines get their paths filled in and a command that writes
// the mount list to a file on drive Y. DOSBox has to run first, then orvane --drives reads the
// same configuration, and both listings are parsed into Drives maps. A letter that only orvane
// maps is a failure in every row; a letter it misses is judged by the row's Expect. A last test
// has DOSBox write a file and resolves its DOS path through HostPaths. The tests are skipped where
// DOSBox cannot be run.
const char* const kDosbox = "/usr/bin/dosbox";

// What each side gives: "C=/path\n" per letter, without trailing slashes.
using Drives = std::map<char, std::string>;

// The map is ordered by letter, so equal maps give equal text, and an empty map gives the empty
// string that the checks compare with.
std::string text_of(const Drives& drives) {
  std::string text;
  for (const auto& [letter, dir] : drives)
    text += std::string(1, letter) + "=" + dir + "\n";
  return text;
}

// Takes off any number of trailing slashes but leaves the root directory as "/". Both listings go
// through it, so /srv/c/ and /srv/c count as the same directory.
std::string without_slash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  return dir;
}

// DOSBox's listing: "C      local directory /srv/dos/c/          C_DRIVE".
// Only local directories are host directories; Z: is DOSBox's own.
Drives dosbox_listing(const std::string& text) {
  Drives drives;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // getline splits at the line feed and leaves the carriage return of a DOS line end behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The rule under the heading is 80 dashes with no line end of its own.
    line.erase(0, line.find_first_not_of('-') == std::string::npos ? line.size()
                                                                   : line.find_first_not_of('-'));
    const std::string kind = "local directory ";
    const std::size_t at = line.find(kind);
    // Headings and mounts of another kind fall out here: a kept line has a letter, then a blank,
    // and names a local directory.
    if (line.size() < 2 || line[1] != ' ' || at == std::string::npos) continue;
    std::string rest = line.substr(at + kind.size());
    // Trailing blanks go first, or the cut at the last blank would remove one of them and not the
    // label. From "/srv/dos/c/     C_DRIVE" the cut leaves the path and its padding, and the third
    // step leaves "/srv/dos/c/". A path with blanks stays whole, as long as the label holds none.
    rest.erase(rest.find_last_not_of(' ') + 1);
    rest.erase(rest.find_last_of(' '));  // the label
    rest.erase(rest.find_last_not_of(' ') + 1);
    drives[line[0]] = without_slash(rest);
  }
  return drives;
}

// orvane --drives: "C:  /srv/dos/c  (origin)  exists".
Drives orvane_listing(const std::string& text) {
  Drives drives;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Other lines of the output are passed over; a drive line has its letter, a colon and two
    // blanks, so the path starts at index 4.
    if (line.size() < 4 || line[1] != ':' || line.substr(2, 2) != "  ") continue;
    // Two blanks before the parenthesis end the path, so single blanks inside it are kept. If no
    // origin follows, end is npos and the rest of the line is taken.
    const std::size_t end = line.find("  (", 4);
    drives[line[0]] = without_slash(line.substr(4, end - 4));
  }
  return drives;
}

// With kSame orvane may miss no letter that DOSBox lists. With kLess it must miss at least one and
// write something to standard error.
enum class Expect { kSame, kLess };

struct Row {
  // The test's name is made from this, so two labels must still differ once everything but letters
  // and digits is dropped.
  const char* label;
  std::string autoexec;  // {R} is the test's directory, {H} the home; {LIST} where DOSBox lists
  Expect expect;
};

// Fills in {R} and {H} wherever they occur and leaves {LIST} for the test to replace.
std::string expanded(std::string text, const std::string& root, const std::string& home) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{R}", root}, {"{H}", home}}) {
    // The search starts from the front after each replacement, so a value that contained its own
    // key would keep this loop from ending.
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

// kSame does not mean that the mount works: a row also passes when neither side maps the letter,
// as with a directory that does not exist. The table is built on the first call, so it is ready
// when the suite is registered, whatever the order of static initialisation.
const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {"a plain mount", "mount c {R}/c\n", Expect::kSame},
      {"MOUNT in capitals", "MOUNT C {R}/c\n", Expect::kSame},
      {"a letter with its colon", "mount c: {R}/c\n", Expect::kSame},
      {"a quoted path with a blank", "mount c \"{R}/my dir\"\n", Expect::kSame},
      {"the first mount of a letter stands", "mount c {R}/c\nmount c {R}/d\n", Expect::kSame},
      {"mount -u frees the letter", "mount c {R}/c\nmount -u c\nmount c {R}/d\n", Expect::kSame},
      {"tabs between words", "mount\tc\t{R}/c\n", Expect::kSame},
      {"a tab after the letter", "mount c\t{R}/c\n", Expect::kSame},
      {"z:\\mount", "z:\\mount c {R}/c\n", Expect::kSame},
      {"mount.com", "mount.com c {R}/c\n", Expect::kSame},
      {"z:\\mount.com in capitals", "Z:\\MOUNT.COM c {R}/c\n", Expect::kSame},
      {"if exist ... mount", "if exist Z:\\COMMAND.COM mount c {R}/c\n", Expect::kLess},
      // DOSBox lists it as a CD-ROM, not a local directory; orvane says why it leaves it out.
      {"-t cdrom", "mount c {R}/c -t cdrom\n", Expect::kSame},
      {"-t floppy", "mount a {R}/c -t floppy\n", Expect::kSame},
      {"-t dir", "mount c {R}/c -t dir\n", Expect::kSame},
      {"-t overlay, unknown to 0.74", "mount c {R}/c -t overlay\n", Expect::kSame},
      {"a directory that does not exist", "mount c {R}/nowhere\n", Expect::kSame},
      {"a quoted trailing blank", "mount c \"{R}/c \"\n", Expect::kSame},
      {"a path that is a file", "mount c {R}/file\n", Expect::kSame},
      {"lines after exit", "mount c {R}/c\n{LIST}exit\nmount d {R}/d\n", Expect::kSame},
      {"a goto over a mount", "mount c {R}/c\ngoto skip\nmount d {R}/d\n:skip\n", Expect::kLess},
      {"an @ before the command", "@mount c {R}/c\n", Expect::kSame},
      {"a redirection", "mount c {R}/c >nul\n", Expect::kSame},
      {"-freesize after the path", "mount c {R}/c -freesize 100\n", Expect::kSame},
      {"-label after the path", "mount c {R}/c -label DATA\n", Expect::kSame},
      {"-label before the path", "mount -label DATA c {R}/c\n", Expect::kSame},
      {"~ is the home", "mount c ~/c\n", Expect::kSame},
      {"a relative path", "mount c c\n", Expect::kLess},
      {"-ro, which 0.74 ignores", "mount d {R}/d -ro\n", Expect::kLess},
      {"a symbolic link", "mount c {R}/link\n", Expect::kSame},
      {"a trailing slash", "mount c {R}/c/\n", Expect::kSame},
      {"rem and echo", "rem mount c {R}/c\necho mount d {R}/d\n", Expect::kSame},
      {"indented, with blank lines", "   mount c {R}/c   \n\n\t mount d {R}/d\n", Expect::kSame},
      {"-u of a letter not mounted", "mount -u e\nmount e {R}/e\n", Expect::kSame},
      {"several drives", "mount c {R}/c\nmount d {R}/d\nmount e \"{R}/my dir\"\n", Expect::kSame},
      {"-o local before the path, which 0.74 refuses", "mount -o local c {R}/c\n", Expect::kSame},
      {"-o local after the path", "mount c {R}/c -o local\n", Expect::kSame},
      {"-ro before the path", "mount -ro c {R}/c\n", Expect::kSame},
      {"-t and -freesize before the letter", "mount -t dir -freesize 10 c {R}/c\n", Expect::kSame},
      {"-nl", "mount -nl c {R}/c\n", Expect::kSame},
      {"imgmount of a file that is no image", "imgmount d {R}/file -t hdd\nmount c {R}/c\n",
       Expect::kSame},
  };
  return kRows;
}

class DosboxRealTest : public ::testing::TestWithParam<Row> {};

// A directory under the home of the account that owns the configuration
// (the test's), for "~".
struct Home {
  std::string path;
  std::string dir;
  // This only works out the names and creates nothing. The process id in dir keeps test processes
  // running at the same time apart.
  Home() {
    const struct passwd* entry = ::getpwuid(::geteuid());
    path = entry ? entry->pw_dir : "/tmp";
    dir = path + "/orvane-dosbox-test-" + std::to_string(::getpid());
  }
};

// The steps depend on their order: the directories must exist before DOSBox mounts them, and
// DOSBox must have ended before its list is read.
TEST_P(DosboxRealTest, DrivesAgreeWithDosboxsOwnMountList) {
  if (::access(kDosbox, X_OK) != 0) {
    GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
  }
  const Row& row = GetParam();
  TempDir dir;
  const std::string root = dir.path();
  for (const char* d : {"c", "d", "e", "my dir", "y", "home"})
    std::filesystem::create_directories(root + "/" + d);
  sample::write_file(root + "/file", "not a directory");
  std::filesystem::create_directory_symlink(root + "/d", root + "/link");
  const Home home;
  // "~/c": the test account's home, for DOSBox and orvane alike.
  std::string text = expanded(row.autoexec, root, home.dir);
  // The row's ~/c becomes a path under this test's own directory, so that nothing else in the home
  // is touched. For process 123, "mount c ~/c" turns into "mount c ~/orvane-dosbox-test-123/c",
  // with the tilde kept for both programs to expand.
  if (text.find("~/c") != std::string::npos) {
    std::filesystem::create_directories(home.dir + "/c");
    text.replace(text.find("~/c"), 3, home.dir.substr(home.path.size() + 1).insert(0, "~/") + "/c");
  }
  // The list normally comes after the row's lines, so it shows their final effect. A row with an
  // exit of its own places {LIST} before it, since nothing after the exit would run.
  const std::string list = "mount y \"" + root + "/y\"\nmount > Y:\\MOUNTS.TXT\n";
  if (text.find("{LIST}") != std::string::npos) {
    text.replace(text.find("{LIST}"), 6, list);
  } else {
    text += list;
  }
  // Without this DOSBox would stay at its prompt and not end by itself.
  text += "exit\n";
  std::string conf = "[sdl]\noutput=surface\n[autoexec]\n";
  // The autoexec lines get DOS line ends; the section headers above them keep plain line feeds.
  for (const char c : text)
    conf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  sample::write_file(root + "/dosbox.conf", conf);

  // The dummy drivers let DOSBox run without a screen or sound. HOME is the directory from the
  // password entry, so ~ leads to where the test made its files.
  const ProcessRun dosbox =
      run_program(kDosbox, {"-conf", root + "/dosbox.conf"}, root,
                  {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + home.path});
  ASSERT_TRUE(std::filesystem::exists(root + "/y/MOUNTS.TXT"))
      << row.label << ": DOSBox wrote no list\n"
      << dosbox.out << dosbox.err;
  const Bytes listing = read_file(root + "/y/MOUNTS.TXT");
  Drives truth = dosbox_listing(std::string(listing.begin(), listing.end()));
  // Y is mounted by the test itself, so its absence means that the listing was not understood, and
  // an empty truth cannot pass for agreement.
  ASSERT_TRUE(truth.count('Y')) << row.label;

  const ProcessRun orvane = run_orvane(root, {}, {"--drives", "--dosbox=" + root + "/dosbox.conf"});
  std::error_code ignored;
  // The directory under the home goes only now, after both programs have looked at it. For rows
  // without ~/c there is nothing to remove, and an error here does not matter.
  std::filesystem::remove_all(home.dir, ignored);
  Drives ours = orvane_listing(orvane.out);
  // Every letter orvane maps is DOSBox's, to the same directory.
  for (const auto& [letter, path] : ours) {
    // The count comes first because indexing a map adds a missing key, which would put a letter
    // into truth that DOSBox never listed.
    EXPECT_EQ(truth.count(letter) ? truth[letter] : "(none)", path)
        << row.label << ": orvane maps " << letter << ": where DOSBox does not\n"
        << orvane.out << orvane.err;
  }
  // Y takes part here too, so in a kSame row orvane must also have read the mount line that the
  // test appended.
  Drives missed;
  for (const auto& [letter, path] : truth)
    if (!ours.count(letter)) missed[letter] = path;
  if (row.expect == Expect::kSame) {
    EXPECT_EQ(text_of(missed), "") << row.label << "\n" << orvane.out << orvane.err;
  } else {
    // If orvane learns to map such a row in full, this fails, and the row then belongs under
    // kSame.
    EXPECT_NE(text_of(missed), "") << row.label << ": DOSBox maps no more than orvane";
    EXPECT_NE(orvane.err, "") << row.label << ": what is left out is said";
  }
}

// googletest wants parameter names of letters, digits and underscores at most. Other characters
// are dropped and the next letter is raised, so "mount -u frees the letter" becomes
// MountUFreesTheLetter.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  bool upper = true;
  for (const char c : std::string(info.param.label)) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, DosboxRealTest, ::testing::ValuesIn(rows()), row_name);

// A file DOSBox writes through its mount is the very file orvane resolves.
TEST(DosboxRealWriteTest, AFileDosboxWritesIsTheFileTheMapResolves) {
  if (::access(kDosbox, X_OK) != 0) {
    GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
  }
  TempDir dir;
  const std::string root = dir.path();
  // The blank in the directory's name makes the quoted mount path part of the test, in DOSBox and
  // in orvane's reading of it.
  std::filesystem::create_directories(root + "/drive c/PCB");
  sample::write_file(
      root + "/dosbox.conf",
      "[autoexec]\r\nmount c \"" + root + "/drive c\"\r\necho x > C:\\PCB\\T.TXT\r\nexit\r\n");
  run_program(kDosbox, {"-conf", root + "/dosbox.conf"}, root,
              {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + root});
  ASSERT_TRUE(std::filesystem::exists(root + "/drive c/PCB/T.TXT")) << "DOSBox wrote nothing";

  TestHost host;
  host.cwd = root;
  DriveMap map;
  ASSERT_TRUE(read_dosbox_drives(host, root + "/dosbox.conf", root, map).is_ok());
  HostPaths paths(host);
  // HostPaths takes a plain letter-to-directory map, so the directory alone is carried over from
  // each drive's entry.
  std::map<char, std::string> dirs;
  for (const auto& [letter, source] : map.drives)
    dirs[letter] = source.dir;
  paths.set_drives(dirs);
  const std::optional<std::string> resolved = paths.resolve("C:\\PCB\\T.TXT");
  ASSERT_TRUE(resolved.has_value());
  struct stat written, named;
  ASSERT_EQ(::stat((root + "/drive c/PCB/T.TXT").c_str(), &written), 0);
  ASSERT_EQ(::stat(resolved->c_str(), &named), 0) << *resolved;
  // The file's identity is compared and not its path, which may be spelled differently. An inode
  // number is unique within one file system only, hence the device check beside it.
  EXPECT_EQ(written.st_ino, named.st_ino) << *resolved;
  EXPECT_EQ(written.st_dev, named.st_dev);
}

}  // namespace
}  // namespace orvane::test
