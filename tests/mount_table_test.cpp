// Where a directory lies in its file system, from the kernel's mount
// table; and a journal on a drive's directory mounted at a second place.
#include "host/mount_table.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

// Lines as Linux writes them: the root file system, /srv on a disk of its
// own, a bind of a drive's directory at /srv/x, one at a name with a space
// (written \040), and a later mount over /srv/x/over.
constexpr const char* kTable =
    "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 22 8:17 / /srv rw,relatime shared:9 - ext4 /dev/sdb1 rw\n"
    "72 30 8:17 /b/C/PCB /srv/x rw,relatime shared:9 - ext4 /dev/sdb1 rw\n"
    "73 30 8:17 /b/C /srv/a\\040b rw,relatime shared:9 - ext4 /dev/sdb1 rw\n"
    "74 72 0:51 / /srv/x/over rw - tmpfs tmpfs rw\n"
    "not a line of the table\n";

TEST(MountTableTest, TellsTheFileSystemAndThePlaceInItOfEachPath) {
  const MountTable table = MountTable::parse(kTable);
  struct Row {
    const char* path;
    const char* device;
    const char* place;
  };
  for (const Row& row :
       {Row{"/", "254:0", "/"}, Row{"/var/lib/orvane", "254:0", "/var/lib/orvane"},
        Row{"/srvx", "254:0", "/srvx"}, Row{"/srv", "8:17", "/"}, Row{"/srv/b/C", "8:17", "/b/C"},
        Row{"/srv/x", "8:17", "/b/C/PCB"}, Row{"/srv/x/MAIN", "8:17", "/b/C/PCB/MAIN"},
        Row{"/srv/a b/PCB", "8:17", "/b/C/PCB"}, Row{"/srv/x/over/j", "0:51", "/j"}}) {
    const std::optional<FsPlace> place = table.place_of(row.path);
    ASSERT_TRUE(place) << row.path;
    EXPECT_EQ(place->device, row.device) << row.path;
    EXPECT_EQ(place->path, row.place) << row.path;
  }
  const FsPlace drive = *table.place_of("/srv/b/C");
  EXPECT_TRUE(lies_in(*table.place_of("/srv/x"), drive));
  EXPECT_TRUE(lies_in(*table.place_of("/srv/a b"), drive));
  EXPECT_FALSE(lies_in(*table.place_of("/srv/b"), drive)) << "above the drive";
  EXPECT_FALSE(lies_in(*table.place_of("/srv/b/Cx"), drive)) << "a name that only starts alike";
  EXPECT_FALSE(lies_in(*table.place_of("/srv/x/over"), drive)) << "another file system over it";
}

// `mount --bind` of a drive's directory outside the drives: a journal
// given there is on the drive. On the binary, in a mount namespace of its
// own, as root only.
TEST(MountTableTest, AJournalOnADrivesDirectoryMountedElsewhereIsRefused) {
  if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs root and unshare -m";
  }
  TempDir dir;
  sample::write_sample_board(dir.path());
  std::filesystem::create_directories(dir.path() + "/x");
  const Files before = snapshot(dir.path());
  const std::string script =
      "mount --bind " + dir.path() + "/C/PCB " + dir.path() + "/x && exec \"$0\" \"$@\"";
  const ProcessRun run =
      run_program("/usr/bin/unshare",
                  {"-m", "/bin/sh", "-c", script, orvane_binary(),
                   "--journal=" + dir.path() + "/x/journal", "C:\\PCB\\PCBoard.DAT"},
                  dir.path() + "/C/BELMARQ",
                  {"ORVANE_DRIVE_C=" + dir.path() + "/C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "orvane: the journal " + dir.path() +
                         "/x/journal lies on drive C:, where DOS programs can rewrite it; give "
                         "--journal=FILE outside the drives\n");
  EXPECT_EQ(difference(snapshot(dir.path()), before), "");
}

}  // namespace
}  // namespace orvane::test
