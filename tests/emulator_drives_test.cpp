// The drive map read from the emulators' own configurations, in the forms
// their users write them.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "config/emulator_drives.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

std::string map_text(const DriveMap& map) {
  std::string text;
  for (const auto& [letter, source] : map.drives)
    text += std::string(1, letter) + "=" + source.dir + " (" + source.origin + ")\n";
  for (const std::string& note : map.notes)
    text += "note: " + note + "\n";
  return text;
}

// A host where only `dirs` are directories and `files` files.
DosboxHost fake_host(std::set<std::string> dirs, std::set<std::string> files = {}) {
  DosboxHost host;
  host.home = "/home/sysop";
  // The sets are captured by value because the returned host outlives this function's parameters.
  host.kind_of = [dirs, files](const std::string& path) {
    std::string p = path;
    // Trailing slashes are dropped, so "/srv/dos/c/" is found as "/srv/dos/c", but the loop stops
    // at one character to keep "/" itself. Blanks are kept: "/srv/dos/c " is another path, and
    // missing.
    while (p.size() > 1 && p.back() == '/')
      p.pop_back();
    if (dirs.count(p)) return PathKind::kDirectory;
    return files.count(p) ? PathKind::kOther : PathKind::kMissing;
  };
  // One account is known here, "bbs". Another name, such as the "~nobody" of the cases below,
  // gives nullopt, which the reader has to report as a home that is not known.
  host.home_of_user = [](const std::string& user) -> std::optional<std::string> {
    if (user == "bbs") return "/home/bbs";
    return std::nullopt;
  };
  return host;
}

TEST(EmulatorDrivesTest, ReadsDosboxAutoexecAsDosboxRunsIt) {
  const std::string conf = "/h/dosbox.conf";
  auto line = [&](int n) { return conf + " line " + std::to_string(n); };
  // Each case is one configuration and the full map expected of it. An empty map means no drive
  // and no note: half-written mounts, or those outside [autoexec], pass in silence, while a mount
  // that is understood but cannot be used leaves a note with its reason. A line left out still
  // matters to later ones: after "imgmount c" a plain "mount c" is refused too, since the letter
  // may be taken.
  const struct {
    const char* label;
    std::string text;
    std::string map;
  } cases[] = {
      {"as DOSBox 0.74-3 writes it, a mount added",
       "# This is the configuration file for DOSBox 0.74-3.\n[sdl]\nfullscreen=false\n\n"
       "[autoexec]\n# Lines in this section will be run at startup.\nmount c /srv/dos/c\nc:\n"
       "cd \\PCB\nboard.bat\n",
       "C=/srv/dos/c (" + line(7) + ")\n"},
      {"MOUNT in capitals, CR LF, quoted, options after the path, a letter with its colon",
       "[AUTOEXEC]\r\n@echo off\r\nMOUNT C \"/srv/dos/my board\" -t dir -freesize 1024\r\n"
       "mount D: ~/dos/d -label DATA\r\n",
       "C=/srv/dos/my board (" + line(3) + ")\nD=/home/sysop/dos/d (" + line(4) + ")\n"},
      {"the first mount of a letter stands; mount -u frees it; sections in order",
       "[autoexec]\nmount c /old\nmount e /e\nmount c /new\n[dosbox]\nmachine=svga_s3\n"
       "[autoexec]\nmount -u e\nmount e /new\n",
       "C=/old (" + line(2) + ")\nE=/new (" + line(9) + ")\nnote: " + line(4) +
           ": drive C: already mounted at line 2 (DOSBox says \"Drive C already mounted\"); left "
           "out\n"},
      {"z:\\mount, mount.com, redirection and a pipe are MOUNT",
       "[autoexec]\nz:\\mount c /srv/dos/c >nul\nMOUNT.COM d /srv/dos/d | more\n",
       "C=/srv/dos/c (" + line(2) + ")\nD=/srv/dos/d (" + line(3) + ")\n"},
      {"tabs between words: DOSBox prints its usage and mounts nothing",
       "[autoexec]\nmount\tc\t/srv/dos/c\nmount c\t/srv/dos/c\n", ""},
      {"IF, GOTO and lines after EXIT are not followed",
       "[autoexec]\nif exist c:\\x mount d /srv/dos/d\nmount c /srv/dos/c\ngoto skip\n"
       "mount e /srv/dos/e\n:skip\nexit\nmount f /srv/dos/f\n",
       "C=/srv/dos/c (" + line(3) + ")\nnote: " + line(2) +
           ": a mount under an IF that is not followed; left out\nnote: " + line(5) +
           ": a mount after a goto that is not followed (line 4), which DOSBox never runs; left "
           "out\nnote: " +
           line(8) +
           ": a mount after a goto that is not followed (line 4), which DOSBox never runs; left "
           "out\n"},
      {"a CD-ROM, an overlay, a disk image, -ro",
       "[autoexec]\nmount c /srv/dos/c -t cdrom\nmount d /srv/dos/d -t overlay\n"
       "imgmount e /srv/disk.img -t hdd\nmount f /srv/dos/f -ro\n",
       "note: " + line(2) +
           ": drive C: a CD-ROM drive is read-only to DOS; left out\nnote: " + line(3) +
           ": drive D: an overlay drive: DOS writes go to another directory; left "
           "out\nnote: " +
           line(4) + ": drive E: a disk image: its files are not host files; left out\nnote: " +
           line(5) + ": drive F: -ro makes it read-only to DOS (Staging, DOSBox-X); left out\n"},
      {"a directory that does not exist, a file, a quoted trailing blank",
       "[autoexec]\nmount c /srv/nowhere\nmount d /srv/dos/file\nmount e \"/srv/dos/c \"\n",
       "note: " + line(2) +
           ": drive C: \"/srv/nowhere\" is a directory that does not exist; left out\nnote: " +
           line(3) + ": drive D: \"/srv/dos/file\" is not a directory; left out\nnote: " + line(4) +
           ": drive E: \"/srv/dos/c \" is a directory that does not exist; left out\n"},
      {"~user, relative paths, -pr, a variable",
       "[autoexec]\nmount c ~bbs/c\nmount d dos\nmount e dos -pr\nmount f %BOARD%\nmount g "
       "~nobody\n",
       "C=/home/bbs/c (" + line(2) + ")\nnote: " + line(3) +
           ": drive D: \"dos\" is relative to the directory DOSBox starts in, which is not known; "
           "left out\nnote: " +
           line(4) +
           ": drive E: \"dos\" with -pr: relative to the configuration in Staging and DOSBox-X, "
           "to the directory DOSBox starts in for 0.74; left out\nnote: " +
           line(5) + ": drive F: a variable (%...%) whose value is not known; left out\nnote: " +
           line(6) + ": drive G: \"~nobody\" names a home that is not known; left out\n"},
      {"Staging's and DOSBox-X's switches: harmless after the path, refused by 0.74 before it",
       "[autoexec]\nmount c /srv/dos/c -o local -q -nocachedir -rw\nmount -o local d /srv/dos/d\n"
       "mount -nl e /srv/dos/e\n",
       "C=/srv/dos/c (" + line(2) + ")\nnote: " + line(3) +
           ": drive D: the switch -o before the path, which DOSBox 0.74 refuses; left out\nnote: " +
           line(4) +
           ": drive E: the switch -nl before the path, which DOSBox 0.74 refuses; left "
           "out\n"},
      {"a letter a line left out may have taken is not mapped after it",
       "[autoexec]\nimgmount c /srv/disk.img\nmount c /srv/dos/c\n",
       "note: " + line(2) + ": drive C: a disk image: its files are not host files; left out\n" +
           "note: " + line(3) + ": drive C: perhaps already mounted at line 2; left out\n"},
      {"mounts outside [autoexec], half-written lines, an unknown section ends [autoexec]",
       "mount c /srv/dos/c\n[autoexec]\nmount\nmount c\nmount 7 /x\nmount cc /x\n[sdl]\n"
       "mount d /srv/dos/d\n[autoexec]\n[mystery]\nmount e /srv/dos/e\n",
       ""},
      {"an [autoexec] longer than DOSBox's 4096 bytes: DOSBox stops, no drive",
       "[autoexec]\nmount c /srv/dos/c\n" + std::string(50, ' ') + "\n" +
           [] {
             std::string lines;
             // Each line is 5 + 70 + 1 = 76 bytes, so sixty of them make 4560 and pass the 4096
             // limit without help from the lines before. The mount above them is valid by itself
             // and must still be withheld.
             for (int i = 0; i < 60; ++i)
               lines += "echo " + std::string(70, 'x') + "\n";
             return lines;
           }(),
       "note: " + conf +
           ": its [autoexec] lines pass 4096 bytes, and DOSBox stops at start-up (\"Autoexec.bat "
           "file overflow\"); no drive is mapped\n"},
  };
  // What is absent here matters as much as what is present. "/srv/nowhere" is in neither set, so
  // it is missing, while "/srv/dos/file" exists without being a directory. "/h/dos" lies beside
  // the configuration: a reader that took "dos" as relative to the file would find a real
  // directory there, and the cases expect it not to.
  const DosboxHost host =
      fake_host({"/srv/dos/c", "/srv/dos/d", "/srv/dos/e", "/srv/dos/f", "/old", "/new", "/e",
                 "/srv/dos/my board", "/home/sysop/dos/d", "/home/bbs/c", "/h/dos"},
                {"/srv/dos/file", "/srv/disk.img"});
  for (const auto& c : cases) {
    // The whole text is compared, so a drive or note too many fails a case just as a missing one
    // does.
    EXPECT_EQ(map_text(parse_dosbox_config(c.text, conf, host)), c.map) << c.label;
  }
}

// The forms only DOSBox Staging or DOSBox-X know, from their facts: each
// maps what those emulators map, or less (with a note), never another
// directory. One reader serves every DOSBox, so a form they read apart is
// left out.
TEST(EmulatorDrivesTest, ReadsStagingAndDosboxXFormsAsTheyDoOrLess) {
  const std::string conf = "/h/dosbox-staging.conf";
  auto line = [&](int n) { return conf + " line " + std::to_string(n); };
  auto left = [&](int n, const std::string& why) {
    return "note: " + line(n) + ": " + why + "; left out\n";
  };
  // The emulator and the form serve only to name a failing case; the reader is not told which
  // DOSBox the text is meant for. Compare the overlay case with a plain second mount in the test
  // above: there the first mount stands, here the overlay takes C: away altogether, because DOS
  // writes would no longer reach the first directory. For "L PATH -u" the expected map is empty:
  // the letter is dropped and the new path is not taken up.
  const struct {
    const char* emulator;
    const char* form;
    std::string text;
    std::string map;
  } cases[] = {
      {"Staging", "L -u unmounts",
       "[autoexec]\nmount c /srv/dos/c\nmount c -u\nmount c /srv/dos/d\n",
       "C=/srv/dos/d (" + line(4) + ")\n"},
      {"Staging", "-t overlay over a mounted letter: DOS writes go elsewhere",
       "[autoexec]\nmount c /srv/dos/c\nmount c /srv/dos/d -t overlay\n",
       left(3, "drive C: an overlay drive: DOS writes go to another directory")},
      {"Staging", "-t iso and -t hdd: images",
       "[autoexec]\nmount d /srv/disk.img -t iso\nmount e /srv/disk.img -t hdd\n",
       left(2, "drive D: a CD-ROM drive is read-only to DOS") +
           left(3, "drive E: a drive of type hdd, not a host directory")},
      {"Staging", "a regular file is an image", "[autoexec]\nmount d /srv/disk.img\n",
       left(2, "drive D: \"/srv/disk.img\" is not a directory")},
      {"Staging", "-ro", "[autoexec]\nmount d /srv/dos/d -ro\n",
       left(2, "drive D: -ro makes it read-only to DOS (Staging, DOSBox-X)")},
      {"Staging", "-pr, relative to the configuration", "[autoexec]\nmount d dos -pr\n",
       left(2,
            "drive D: \"dos\" with -pr: relative to the configuration in Staging and "
            "DOSBox-X, to the directory DOSBox starts in for 0.74")},
      {"Staging", "-label before the path (0.74 refuses it)",
       "[autoexec]\nmount -label X d /srv/dos/d\n",
       left(2, "drive D: -label before the path, which DOSBox 0.74 and DOSBox-X refuse")},
      {"DOSBox-X", "-nl, the next free letter", "[autoexec]\nmount d /srv/dos/d -nl\n",
       left(2, "drive D: -nl takes the next free letter, which is not known here")},
      {"DOSBox-X", "-o local, -q, -nocachedir after the path",
       "[autoexec]\nmount d /srv/dos/d -o local -q -nocachedir\n",
       "D=/srv/dos/d (" + line(2) + ")\n"},
      {"DOSBox-X", "L PATH -u replaces (read as an unmount: less)",
       "[autoexec]\nmount d /srv/dos/c\nmount d /srv/dos/d -u\n", ""},
      {"DOSBox-X", "backslashes in the path", "[autoexec]\nmount d \\srv\\dos\\d\n",
       left(2,
            "drive D: \"\\srv\\dos\\d\" is relative to the directory DOSBox starts in, which "
            "is not known")},
      {"DOSBox-X", "a quoted trailing blank it strips", "[autoexec]\nmount d \"/srv/dos/d \"\n",
       left(2, "drive D: \"/srv/dos/d \" is a directory that does not exist")},
  };
  // "/srv/dos/d" exists here, so the cases with backslashes or a trailing blank are not left out
  // for want of a directory: they show that the reader does not turn those spellings into the path
  // that does exist.
  const DosboxHost host = fake_host({"/srv/dos/c", "/srv/dos/d", "/h/dos"}, {"/srv/disk.img"});
  for (const auto& c : cases) {
    EXPECT_EQ(map_text(parse_dosbox_config(c.text, conf, host)), c.map)
        << c.emulator << ": " << c.form;
  }
}

// DOSBox Staging mounts drives/<letter> directories before [autoexec],
// which then cannot mount that letter: such a letter is not the file's.
TEST(EmulatorDrivesTest, StagingsAutomountedLettersAreLeftOut) {
  TempDir dir;
  const std::string config = dir.path() + "/.config/dosbox";
  // Only drives/c is made. With no drives/d, the D: mount of the same file has nothing in its way
  // and shows that the refusal goes letter by letter.
  std::filesystem::create_directories(config + "/drives/c");
  // Both mount targets exist, so drives/c is the one reason left for refusing C:.
  std::filesystem::create_directories(dir.path() + "/srv/c");
  std::filesystem::create_directories(dir.path() + "/srv/d");
  const std::string conf = config + "/dosbox-staging.conf";
  sample::write_file(
      conf, "[autoexec]\nmount c " + dir.path() + "/srv/c\nmount d " + dir.path() + "/srv/d\n");
  TestHost host;
  DriveMap map;
  // Unlike the two tests above, which hand text to parse_dosbox_config, this one goes through the
  // function that opens the file, because the drives directory is looked up on disk beside it.
  ASSERT_TRUE(read_dosbox_drives(host, conf, dir.path(), map).is_ok());
  EXPECT_EQ(map_text(map), "D=" + dir.path() + "/srv/d (" + conf + " line 3)\nnote: " + conf +
                               ": drive C: " + config +
                               "/drives/c is mounted by DOSBox Staging before [autoexec], which "
                               "then refuses its own mount of the letter; left out\n");
}

TEST(EmulatorDrivesTest, ReadsDosemuHdimageFromCAndLredirOnlyWhereAllowed) {
  TempDir dir;
  const std::string root = dir.path() + "/.dosemu";
  const std::string c = root + "/drive_c";
  std::filesystem::create_directories(c);
  std::filesystem::create_directories(dir.path() + "/srv/bbs");
  std::filesystem::create_directories(dir.path() + "/srv/shared/d");
  std::filesystem::create_directories(dir.path() + "/srv/outside");
  // With disk.img, the drives directory holds d, disk.img and e, in the shell's order. The glob
  // case below depends on it: d gets D:, the image comes next and ends the known letters, and e
  // gets none although it is a directory.
  std::filesystem::create_directories(root + "/drives/e");
  std::filesystem::create_directories(root + "/drives/d");
  sample::write_file(root + "/drives/disk.img", "not a directory");
  TestHost host;
  // Rewrites .dosemurc and reads it into a new map on each call, so no case sees drives or notes
  // of the one before. The status is checked with EXPECT_TRUE because ASSERT_TRUE returns without
  // a value and cannot be used in a function that returns one.
  auto map_of = [&](const std::string& rc) {
    sample::write_file(root + "/.dosemurc", rc);
    DriveMap map;
    EXPECT_TRUE(read_dosemu_drives(host, "", dir.path(), map).is_ok());
    return map_text(map);
  };
  // This is the path of the file, used for the expected origins; the `rc` of each case below is
  // the text written into it.
  const std::string rc = root + "/.dosemurc";
  const std::string srv = dir.path() + "/srv";
  // $_hdimage is read from left to right, its entries taking letters from C: on, and "+0" stands
  // for drive_c. In "+0 -2 DIR" drive_c gets C:, the -2 passes over D: and E:, and DIR gets F:.
  // Once an entry takes a number of letters that cannot be told, as "+1" does, the reader stops
  // giving out letters, because a wrong letter would lead to another directory.
  const struct {
    const char* label;
    std::string rc;
    std::string map;
  } cases[] = {
      {"the default \"+0 +1\": C: is drive_c, then dosemu2's own commands", "# nothing set\n",
       "C=" + c +
           " (dosemu2's default $_hdimage)\nnote: dosemu2's default $_hdimage: drive D: "
           "\"+1\" is dosemu2's own commands, of a number of letters not known here; no "
           "drive after it is mapped; left out\n"},
      {"the live board first is C:, not drive_c", "$_hdimage = \"" + srv + "/bbs +1\"\n",
       "C=" + srv + "/bbs (" + rc + " line 1)\nnote: " + rc +
           " line 1: drive D: \"+1\" is dosemu2's own commands, of a number of letters not known "
           "here; no drive after it is mapped; left out\n"},
      {"\"+0 +1 DIR\": what follows dosemu2's own commands is not known",
       "$_hdimage = \"+0 +1 " + srv + "/bbs\"\n",
       "C=" + c + " (" + rc + " line 1)\nnote: " + rc +
           " line 1: drive D: \"+1\" is dosemu2's own commands, of a number of letters not known "
           "here; no drive after it is mapped; left out\n"},
      {"\"+0 -2 DIR\": -2 skips two letters", "$_hdimage = \"+0 -2 " + srv + "/bbs\"\n",
       "C=" + c + " (" + rc + " line 1)\nF=" + srv + "/bbs (" + rc + " line 1)\n"},
      {"a glob in the shell's order, an image ends the known letters, flags after a colon",
       "$_hdimage = \"+0,drives/*:hdtype1\"\n",
       "C=" + c + " (" + rc + " line 1)\nD=" + root + "/drives/d (" + rc + " line 1)\nnote: " + rc +
           " line 1: drive E: \"" + root +
           "/drives/disk.img\" is a disk image: its files are not host files, and the letters "
           "after it are not known; left out\n"},
      {"a directory that does not exist: dosemu2 does not start",
       "$_hdimage = \"/srv/nowhere +0\"\n",
       "note: " + rc +
           " line 1: drive C: \"/srv/nowhere\" is a directory that does not exist (dosemu2 does "
           "not start); left out\n"},
      {"$_hostfs_drives takes letters not known here",
       "$_hdimage = \"+0\"\n$_hostfs_drives = \"" + srv + "/shared\"\n",
       "C=" + c + " (" + rc + " line 1)\nnote: $_hostfs_drives \"" + srv +
           "/shared\": its drives take letters after the DOS configuration's, which are not known "
           "here; left out\n"},
  };
  // These cases run before a start-up file is written to drive_c, so their maps come from
  // .dosemurc alone.
  for (const auto& t : cases)
    EXPECT_EQ(map_of(t.rc), t.map) << t.label;

  // The DOS start-up files' LREDIR lines, held to $_lredir_paths.
  sample::write_file(c + "/FDAUTO.BAT",
                     "@ECHO OFF\r\nlredir d: " + srv + "/shared/d\r\nLREDIR Z: " + srv +
                         "/outside\r\nC:\\BIN\\LREDIR.COM E: linux\\fs" + srv +
                         "/shared/d\r\nlredir f: linux\\fs\\srv\\x\r\nlredir -R g: " + srv +
                         "/shared/d\r\nlredir C: /\r\nlredir -f C: " + srv + "/shared/d\r\n");
  const std::string fd = c + "/FDAUTO.BAT";
  EXPECT_EQ(map_of("$_hdimage = \"+0\"\n$_lredir_paths = \"" + srv + "/shared\"\n"),
            "C=" + srv + "/shared/d (" + fd + " line 8)\nD=" + srv + "/shared/d (" + fd +
                " line 2)\nE=" + srv + "/shared/d (" + fd + " line 4)\nnote: " + fd +
                " line 3: drive Z: \"" + srv +
                "/outside\" is not allowed by $_lredir_paths, so dosemu2 refuses it (a DOS "
                "start-up file, which any DOS program can edit, asked for it); left out\nnote: " +
                fd +
                " line 5: drive F: \"linux\\fs\\srv\\x\" is not a host path dosemu2 can "
                "redirect; left out\nnote: " +
                fd +
                " line 6: drive G: a read-only, CD-ROM or next-free-letter redirection; left "
                "out\nnote: " +
                fd +
                " line 7: drive C: \"/\" is not allowed by $_lredir_paths, so dosemu2 "
                "refuses it (a DOS start-up file, which any DOS program can edit, asked for "
                "it); left out\n");
  // By default $_lredir_paths allows nothing.
  const std::string none = map_of("$_hdimage = \"+0\"\n");
  EXPECT_EQ(none.substr(0, none.find('\n') + 1), "C=" + c + " (" + rc + " line 1)\n");
  // C: fills the first line of the text, so a D: drive would have to follow a line end; searching
  // with that line end avoids a match inside a path or a note.
  EXPECT_EQ(none.find("\nD="), std::string::npos) << none;
}

// The sample board run through DOSBox's own configuration, with no
// ORVANE_DRIVE_ variable: the same run as with one.
TEST(EmulatorDrivesTest, ARunWithTheDosboxMapIsTheRunWithTheVariable) {
  // Two equal boards are needed because a run changes the one it works on. Each way of naming the
  // drive gets its own, and the results are then compared.
  TempDir mapped, read;
  sample::write_sample_board(mapped.path());
  sample::write_sample_board(read.path());
  const std::string conf = read.path() + "/dosbox.conf";
  sample::write_file(conf, "[autoexec]\r\nMOUNT C \"" + read.path() + "/C\"\r\nC:\r\n");
  const ProcessRun with_variable =
      run_orvane(mapped.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + mapped.path() + "/C"},
                 {"C:\\PCB\\PCBoard.DAT"});
  // No ORVANE_DRIVE_ variable is passed here, so C: can come from the configuration alone.
  const ProcessRun with_config =
      run_orvane(read.path() + "/" + kBelmarqDir, {}, {"--dosbox=" + conf, "C:\\PCB\\PCBoard.DAT"});
  EXPECT_EQ(with_config.status, with_variable.status);
  EXPECT_EQ(with_config.out, with_variable.out);
  // The same report is not enough; the USERS file written through either map must match byte for
  // byte.
  EXPECT_EQ(snapshot(read.path()).at(kUsers), snapshot(mapped.path()).at(kUsers));

  // A variable and a configuration together: C: comes from the file and D: from the variable, and
  // each is listed with its own origin.
  const ProcessRun drives =
      run_orvane(read.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_D=/nonexistent"},
                 {"--drives", "--dosbox=" + conf, "C:\\PCB\\PCBoard.DAT"});
  // One missing drive makes the status 1, yet the report is still complete: the expected text goes
  // on to Belmarq's directory, the board's file and the places not searched.
  EXPECT_EQ(drives.status, 1) << "D: is missing";
  // The report translates in both directions: the host directory of Belmarq is shown as the DOS
  // path C:\BELMARQ, and the DOS path of PCBoard.DAT as the file found for it, whose name is in
  // capitals on disk.
  EXPECT_EQ(drives.out, "C:  " + read.path() + "/C  (" + conf + " line 2)  exists\n" +
                            "D:  /nonexistent  (ORVANE_DRIVE_D)  missing\n"
                            "Belmarq's directory " +
                            read.path() + "/" + kBelmarqDir +
                            ": C:\\BELMARQ\n"
                            "PCBoard.DAT C:\\PCB\\PCBoard.DAT: " +
                            read.path() +
                            "/C/PCB/PCBOARD.DAT\n"
                            "Not searched: ./dosbox.conf (DOSBox-X: ./dosbox-x.conf) of the "
                            "directory DOSBox is started in (not known here; give it with "
                            "--dosbox=FILE)\n");
  // Belmarq's directory on no drive of the map: the map is not the board's.
  const ProcessRun elsewhere = run_orvane(mapped.path() + "/" + kBelmarqDir, {},
                                          {"--dosbox=" + conf, "C:\\PCB\\PCBoard.DAT"});
  // The configuration maps C: to the other board, so the directory this run starts in lies on no
  // drive. It has to stop with an empty standard output before it touches either board.
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_EQ(elsewhere.out, "");
  EXPECT_EQ(elsewhere.err, "orvane: Belmarq's directory " + mapped.path() + "/" + kBelmarqDir +
                               " is on no drive of the map; check --drives\n");
  const ProcessRun unreadable =
      run_orvane(read.path(), {}, {"--dosbox=" + read.path() + "/none.conf", "--drives"});
  EXPECT_EQ(unreadable.status, 1);
  // A configuration named on the command line that cannot be opened ends the run, with the message
  // on standard output, unlike the refusal above, which goes to standard error.
  EXPECT_EQ(unreadable.out, "\nError opening " + read.path() +
                                "/none.conf: No such file or directory, Exiting Orvane...\n");
}

// DOSBox-X's settings that lose a networked board's changes: --check
// names them as findings, --drives says them for a networked board; a
// DOSBox-X that keeps them is named by neither.
TEST(EmulatorDrivesTest, DosboxXSettingsThatLoseChangesAreNamed) {
  TempDir dir;
  sample::write_sample_board(dir.path());  // networked: line 90 is -1
  // Every row ends with this mount, so that C: is mapped and the rows differ only in the file's
  // name and its [dos] settings.
  const std::string mount = "[autoexec]\r\nMOUNT C \"" + dir.path() + "/C\"\r\n";
  // The wording for a setting that is absent, with the value it then has in brackets. A 0 that is
  // written out reads "is 0" instead, so the third row spells out its own text.
  const std::string kTries =
      "DOSBox-X's [dos] file access tries is absent (0): a node reads a caller's USERS record "
      "again at his log-off from DOSBox-X's own buffer, so a change written while he is on is "
      "lost then; set file access tries=3";
  // This is expected where share is written as false. The first row leaves share out and expects
  // no finding about it, so an absent share is not treated like an absent file access tries.
  const std::string kShare =
      "DOSBox-X's [dos] share is false: the board's record locks are not the host's, so a run "
      "cannot see the board writing a record; set share=true";
  // `lost` holds the findings in the order they are printed, and an empty list means that neither
  // mode may mention the matter. The second file counts as DOSBox-X's although its name does not
  // say so, and the third has its section name in capitals.
  struct Row {
    const char* file;
    std::string text;
    std::vector<std::string> lost;
  } rows[] = {
      {"dosbox-x.conf", mount, {kTries}},
      {"board.conf", "[dos]\r\nshare = false\r\n" + mount, {kTries, kShare}},
      {"dosbox-x-2026.08.02.conf",
       "[DOS]\r\nfile access tries = 0\r\n" + mount,
       {"DOSBox-X's [dos] file access tries is 0: a node reads a caller's USERS record again at "
        "his log-off from DOSBox-X's own buffer, so a change written while he is on is lost "
        "then; set file access tries=3"}},
      {"dosbox-x.conf", "[dos]\r\nfile access tries=3\r\nshare=true\r\n" + mount, {}},
      {"dosbox.conf", mount, {}},  // no sign of DOSBox-X: DOSBox's own, which has no such setting
  };
  for (const Row& row : rows) {
    // Files of earlier rows stay in the directory, but each run is told its own with --dosbox. The
    // first and fourth rows share a name, so the text is written anew for each row.
    const std::string conf = dir.path() + "/" + row.file;
    sample::write_file(conf, row.text);
    const ProcessRun drives =
        run_orvane(dir.path() + "/" + kBelmarqDir, {}, {"--drives", "--dosbox=" + conf});
    std::string said;
    for (const std::string& lost : row.lost)
      said += "On a networked board: " + conf + ": " + lost + "\n";
    const std::string& tail = said;
    // The findings must be the last thing --drives prints. std::min keeps the start of substr at 0
    // when the output is shorter than what is expected; without it the unsigned subtraction would
    // wrap and substr would throw.
    EXPECT_EQ(drives.out.substr(drives.out.size() - std::min(drives.out.size(), tail.size())), tail)
        << row.file << "\n"
        << drives.out;
    // For a row without findings the comparison above sets an empty text against an empty text and
    // passes whatever was printed. This check is the one that holds such rows to silence.
    EXPECT_EQ(drives.out.find("On a networked board") != std::string::npos, !row.lost.empty())
        << row.file;
    const ProcessRun check = run_orvane(dir.path() + "/" + kBelmarqDir, {},
                                        {"--check", "--dosbox=" + conf, "C:\\PCB\\PCBoard.DAT"});
    for (const std::string& lost : row.lost) {
      // --check prints the same sentence indented by two blanks and without the "On a networked
      // board" lead, since it has read the board's own settings.
      EXPECT_NE(check.out.find("  " + conf + ": " + lost + "\n"), std::string::npos)
          << row.file << "\n"
          << check.out;
    }
    // The messages all begin with "DOSBox-X's", so this one search shows whether any finding was
    // made, including for rows that expect none.
    EXPECT_EQ(check.out.find("DOSBox-X's") != std::string::npos, !row.lost.empty()) << row.file;
  }
  // A board without the network keeps no record locks and re-reads nothing.
  const Bytes raw = read_file(dir.path() + "/C/PCB/PCBOARD.DAT");
  std::string dat(raw.begin(), raw.end());
  std::size_t at = 0;
  for (int line = 1; line < 90; ++line)
    at = dat.find("\r\n", at) + 2;
  // Makes sure that the edit lands on the network setting: if the sample board's layout changed,
  // the test stops here instead of altering some other line.
  ASSERT_EQ(dat.substr(at, 4), "-1\r\n");
  // Two characters give way to one, "-1" to "0", and the CR LF after them stays, so the lines that
  // follow keep their numbers.
  dat.replace(at, 2, "0");
  sample::write_file(dir.path() + "/C/PCB/PCBOARD.DAT", dat);
  const std::string conf = dir.path() + "/dosbox-x.conf";
  // The fourth row left settings in this file that give no finding. Writing back the bare mount
  // restores the text that gave one in the first row, so its absence now can only come from the
  // board being off the network.
  sample::write_file(conf, mount);
  const ProcessRun check = run_orvane(dir.path() + "/" + kBelmarqDir, {},
                                      {"--check", "--dosbox=" + conf, "C:\\PCB\\PCBoard.DAT"});
  EXPECT_EQ(check.out.find("DOSBox-X's"), std::string::npos) << check.out;
}

// A drive mounted on a directory above another's, named through "..":
// Belmarq's directory is on the deeper drive of the real directories.
TEST(EmulatorDrivesTest, TheDeepestDriveIsJudgedOnTheRealDirectories) {
  TempDir dir;
  const std::string board = dir.path() + "/b";  // the state lies beside it, off the drives
  sample::write_sample_board(board);
  const std::string conf = board + "/dosbox.conf";
  // E: is written as the C directory followed by "/..", which is the board's root and so lies
  // above C:. As text it is the longer of the two paths, and a choice by length of the written
  // path would take E: for the deeper drive.
  sample::write_file(conf, "[autoexec]\r\nMOUNT C \"" + board + "/C\"\r\nMOUNT E \"" + board +
                               "/C/..\"\r\nC:\r\n");
  const ProcessRun drives = run_orvane(board + "/" + kBelmarqDir, {},
                                       {"--drives", "--dosbox=" + conf, "C:\\PCB\\PCBoard.DAT"});
  EXPECT_EQ(drives.status, 0) << drives.err;
  // Judged on the real directories, C: is the deeper drive, so Belmarq's directory has to be
  // C:\BELMARQ and not a path through E:.
  EXPECT_NE(drives.out.find("Belmarq's directory " + board + "/" + kBelmarqDir + ": C:\\BELMARQ\n"),
            std::string::npos)
      << drives.out;
  const ProcessRun run =
      run_orvane(board + "/" + kBelmarqDir, {}, {"--dosbox=" + conf, "C:\\PCB\\PCBoard.DAT"});
  EXPECT_EQ(run.status, 0) << run.err;
  // A full run with the same map has to find the user and apply the change, so the choice of drive
  // holds beyond the listing.
  EXPECT_NE(run.out.find("Changing JOHN DOE .........Complete!\n"), std::string::npos) << run.out;
}

// "~" in a configuration is the home of the account DOSBox runs as (the
// file's owner, from the password database), not $HOME of whoever runs
// orvane: root's timer reading bbs's configuration must not look in /root.
TEST(EmulatorDrivesTest, TildeIsTheHomeOfTheConfigurationsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another account";
  TempDir dir;
  // The directory exists below the $HOME passed to the runs. A reader that used $HOME would
  // therefore map C: without complaint, and the checks below would catch it.
  std::filesystem::create_directories(dir.path() + "/dos/c");
  const std::string conf = dir.path() + "/dosbox.conf";
  sample::write_file(conf, "[autoexec]\r\nmount c ~/dos/c\r\n");
  const std::vector<std::string> env = {"HOME=" + dir.path()};
  // The test runs as root here, so the file it has just written belongs to root.
  const ProcessRun own = run_orvane(dir.path(), env, {"--drives", "--dosbox=" + conf});
  const struct passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  // The complaint names the path that was tried, and that shows whose home "~" stood for.
  EXPECT_NE(own.err.find(std::string("\"") + root->pw_dir +
                         "/dos/c\" is a directory that does not exist"),
            std::string::npos)
      << "root's file: root's home, not $HOME\n"
      << own.out << own.err;
  // The owner is the one thing changed between the two runs: text, path and environment stay the
  // same, so a different home in the second message can come from nothing else.
  ASSERT_EQ(::chown(conf.c_str(), 65534, 65534), 0);
  // getpwuid may reuse its static storage, so the entry fetched for root must not be read after
  // this call; its last use is above.
  const struct passwd* nobody = ::getpwuid(65534);
  ASSERT_NE(nobody, nullptr);
  const ProcessRun theirs = run_orvane(dir.path(), env, {"--drives", "--dosbox=" + conf});
  EXPECT_NE(theirs.err.find(std::string("\"") + nobody->pw_dir + "/dos/c\""), std::string::npos)
      << theirs.out << theirs.err;
  // "C:" with two blanks after it is how --drives starts the row of a mapped drive, so its absence
  // shows that $HOME was not used as a second choice.
  EXPECT_EQ(theirs.out.find("C:  "), std::string::npos) << theirs.out;
}

// The live board on $_hdimage's first entry is C:, and an old copy left in
// drive_c is not: the run writes the live board, never the copy.
TEST(EmulatorDrivesTest, ARunUnderDosemuWritesTheLiveBoardOnHdimageNotTheStaleCopy) {
  TempDir live, stale;
  sample::write_sample_board(live.path());
  sample::write_sample_board(stale.path());
  const std::string dosemu = stale.path() + "/.dosemu";
  std::filesystem::create_directories(dosemu);
  // The second board's C tree becomes drive_c, the directory dosemu2 uses for C: by default. It is
  // a complete board, so a run that chose it by mistake would succeed and show the error only in
  // which files changed.
  std::filesystem::rename(stale.path() + "/C", dosemu + "/drive_c");
  // The live board is the first entry and takes C:. The "+1" after it has no known letters, which
  // must not keep the run from going ahead on C:.
  sample::write_file(dosemu + "/.dosemurc", "$_hdimage = \"" + live.path() + "/C +1\"\n");
  // Taken after the move and before the run, so that the paths inside the snapshot match those of
  // the later one.
  const Files stale_before = snapshot(dosemu + "/drive_c");
  // Started from "/" and without drive variables: -C gives Belmarq's directory and --dosemu the
  // map, so nothing is picked up from the place of the call.
  const ProcessRun run = run_orvane(
      "/", {},
      {"-q", "-C", live.path() + "/" + kBelmarqDir, "--dosemu=" + dosemu, "C:\\PCB\\PCBoard.DAT"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Changing JOHN DOE .........Complete!"), std::string::npos) << run.out;
  EXPECT_EQ(difference(snapshot(dosemu + "/drive_c"), stale_before), "") << "the copy is untouched";
  // Declared outside the block because the third board lives only inside it; the snapshot is kept
  // for the comparison after that.
  Files fresh_files;
  {
    TempDir fresh;
    sample::write_sample_board(fresh.path());
    // The reference is an untouched sample board run with the drive variable and the same -q,
    // which shows what USERS should hold after a right run.
    run_orvane(fresh.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + fresh.path() + "/C"},
               {"-q", "C:\\PCB\\PCBoard.DAT"});
    fresh_files = snapshot(fresh.path());
  }
  // Together with the unchanged copy above, this shows both halves: the live USERS has exactly the
  // bytes of an ordinary run, and the stale board has had no part in it.
  EXPECT_EQ(snapshot(live.path()).at(kUsers), fresh_files.at(kUsers))
      << "the live board is written";
}

}  // namespace
}  // namespace orvane::test
