// The drive map read from the emulators' own configurations, in the forms
// their users write them.
#include <filesystem>

#include <gtest/gtest.h>

#include "config/emulator_drives.h"
#include "test_support.h"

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

TEST(EmulatorDrivesTest, ReadsTheMountsOfDosboxAutoexecSections) {
  const struct {
    const char* label;
    std::string text;
    std::string map;
  } cases[] = {
      {"as DOSBox 0.74-3 writes it, a mount added",
       "# This is the configuration file for DOSBox 0.74-3.\n[sdl]\nfullscreen=false\n\n"
       "[autoexec]\n# Lines in this section will be run at startup.\nmount c /srv/dos/c\nc:\n"
       "cd \\PCB\nboard.bat\n",
       "C=/srv/dos/c (/h/dosbox.conf line 7)\n"},
      {"MOUNT in capitals, CR LF, quoted, options after the path, a letter with its colon",
       "[AUTOEXEC]\r\n@echo off\r\nMOUNT C \"/srv/dos/my board\" -t dir -freesize 1024\r\n"
       "mount D: ~/dos/d -label DATA\r\n",
       "C=/srv/dos/my board (/h/dosbox.conf line 3)\nD=/home/sysop/dos/d (/h/dosbox.conf line "
       "4)\n"},
      {"a later mount replaces, mount -u removes; several [autoexec] sections, in order",
       "[autoexec]\nmount c /old\nmount e /e\n[dosbox]\nmachine=svga_s3\n[autoexec]\n"
       "mount c /new\nmount -u e\n",
       "C=/new (/h/dosbox.conf line 7)\n"},
      {"-pr is relative to the configuration's directory; other relative paths are not known",
       "[autoexec]\nmount c board -pr\nmount d .\nimgmount e disk.img -t hdd\nmount f ~\n",
       "C=/h/board (/h/dosbox.conf line 2)\nF=/home/sysop (/h/dosbox.conf line 5)\n"
       "note: /h/dosbox.conf line 3: drive D: is \".\", relative to the directory DOSBox starts "
       "in, which is not known; left out\n"
       "note: /h/dosbox.conf line 4: IMGMOUNT mounts a disk image, not a host directory; left "
       "out\n"},
      {"mounts outside [autoexec] and half-written lines are not drives",
       "mount c /not\n[autoexec]\nmount\nmount c\nmount 7 /x\nmount cc /x\n[sdl]\nmount d /not\n",
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_text(parse_dosbox_config(c.text, "/h/dosbox.conf", "/home/sysop")), c.map)
        << c.label;
  }
}

TEST(EmulatorDrivesTest, ReadsDosemuDriveCAndItsLredirLines) {
  TempDir dir;
  const std::string c = dir.path() + "/.dosemu/drive_c";
  std::filesystem::create_directories(c);
  sample::write_file(c + "/AutoExec.Bat",
                     "@ECHO OFF\r\nREM drives of the board\r\nlredir d: /srv/dos/d\r\n"
                     "C:\\DOS\\LREDIR.EXE E: linux\\fs/srv/dos/e\r\nlredir f: relative\r\n");
  sample::write_file(c + "/fdconfig.sys", "LREDIR G: /srv/g\n");
  // $_hdimage: after C:, each directory in order; images and "+N" are not directories.
  std::filesystem::create_directories(dir.path() + "/.dosemu/drives/e");
  std::filesystem::create_directories(dir.path() + "/.dosemu/drives/d");
  sample::write_file(dir.path() + "/.dosemu/drives/disk.img", "not a directory");
  sample::write_file(dir.path() + "/.dosemu/dosemurc",
                     "# my settings\n$_hdimage = \"+0 drives/*\"\n$_lredir_paths = \"/srv\"\n");
  TestHost host;
  host.vars["HOME"] = dir.path();
  DriveMap map;
  ASSERT_TRUE(read_dosemu_drives(host, "", map).is_ok());
  const std::string root = dir.path() + "/.dosemu";
  EXPECT_EQ(map_text(map), "C=" + c + " (dosemu2 " + root + ")\nD=/srv/dos/d (" + c +
                               "/AutoExec.Bat line 3)\nE=/srv/dos/e (" + c +
                               "/AutoExec.Bat line 4)\nG=/srv/g (" + c + "/fdconfig.sys line 1)\n")
      << "a start-up file's LREDIR wins over $_hdimage";
  sample::write_file(c + "/AutoExec.Bat", "@ECHO OFF\r\n");
  sample::write_file(c + "/fdconfig.sys", "");
  DriveMap images;
  ASSERT_TRUE(read_dosemu_drives(host, "", images).is_ok());
  EXPECT_EQ(map_text(images), "C=" + c + " (dosemu2 " + root + ")\nD=" + root + "/drives/d (" +
                                  root + "/dosemurc line 2)\nE=" + root + "/drives/e (" + root +
                                  "/dosemurc line 2)\n");
  DriveMap none;
  EXPECT_EQ(read_dosemu_drives(host, dir.path() + "/nowhere", none).message(),
            "\nThe dosemu2 drive C: " + dir.path() +
                "/nowhere/drive_c does not exist; name the set-up with --dosemu=DIR, Exiting "
                "Orvane...\n");
}

// The sample board run through DOSBox's own configuration, with no
// ORVANE_DRIVE_ variable: the same run as with one.
TEST(EmulatorDrivesTest, ARunWithTheDosboxMapIsTheRunWithTheVariable) {
  TempDir mapped, read;
  sample::write_sample_board(mapped.path());
  sample::write_sample_board(read.path());
  const std::string conf = read.path() + "/dosbox.conf";
  sample::write_file(conf, "[autoexec]\r\nMOUNT C \"" + read.path() + "/C\"\r\nC:\r\n");
  const Outcome with_variable =
      run_orvane(mapped.path() + "/" + kBelmarqDir, {"ORVANE_DRIVE_C=" + mapped.path() + "/C"},
                 {"C:\\PCB\\PCBoard.DAT"});
  const Outcome with_config =
      run_orvane(read.path() + "/" + kBelmarqDir, {}, {"--dosbox=" + conf, "C:\\PCB\\PCBoard.DAT"});
  EXPECT_EQ(with_config.status, with_variable.status);
  EXPECT_EQ(with_config.out, with_variable.out);
  EXPECT_EQ(snapshot(read.path()).at(kUsers), snapshot(mapped.path()).at(kUsers));

  const Outcome drives =
      run_orvane(read.path(), {"ORVANE_DRIVE_D=/nonexistent"}, {"--drives", "--dosbox=" + conf});
  EXPECT_EQ(drives.status, 1) << "D: is missing";
  EXPECT_EQ(drives.out, "C:  " + read.path() + "/C  (" + conf + " line 2)  exists\n" +
                            "D:  /nonexistent  (ORVANE_DRIVE_D)  missing\n");
  const Outcome unreadable =
      run_orvane(read.path(), {}, {"--dosbox=" + read.path() + "/none.conf", "--drives"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.out, "\nError opening " + read.path() +
                                "/none.conf: No such file or directory, Exiting Orvane...\n");
}

}  // namespace
}  // namespace orvane::test
