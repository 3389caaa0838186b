// The POSIX host: how files are opened, read and written.
#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "host/posix_host.h"
#include "host/status.h"
#include "test_support.h"

namespace orvane::test {
namespace {

// Runs PosixHost against real files in a temporary directory. open_existing answers with an open
// File or an errno value; write_exact, read_exact and sync_file then work on that File and answer
// with a Status. The tests follow this path from opening, through offsets, to the bytes left on
// disk.
TEST(PosixHostTest, OpensOnlyExistingWritableFiles) {
  TempDir dir;
  const std::string plain = dir.path() + "/PLAIN";
  const std::string read_only = dir.path() + "/RDONLY";
  const std::string group_writable = dir.path() + "/GROUPW";
  sample::write_file(plain, "abc");
  sample::write_file(read_only, "abc");
  sample::write_file(group_writable, "abc");
  ::chmod(read_only.c_str(), 0444);
  ::chmod(group_writable.c_str(), 0464);

  struct {
    std::string label;
    std::string path;
    // Zero goes with an open file and an errno value with a null one; the loop checks both halves.
    int error;
  } cases[] = {
      {"an ordinary file", plain, 0},
      {"a missing file, which is not created", dir.path() + "/MISSING", ENOENT},
      {"a directory", dir.path(), EISDIR},
      // Root ignores permission bits; a file without write bits is still refused.
      {"a file marked read-only", read_only, EACCES},
      {"an empty path", "", ENOENT},
  };
  PosixHost host;
  for (const auto& c : cases) {
    OpenResult result = host.open_existing(c.path);
    EXPECT_EQ(result.error, c.error) << c.label;
    EXPECT_EQ(result.file != nullptr, c.error == 0) << c.label;
  }
  EXPECT_FALSE(host.exists(dir.path() + "/MISSING"));
  // Mode 0464 gives the owner no write bit, so an ordinary owner could not open the file for
  // writing. Root gets past that, and the group's bit then suffices.
  if (::geteuid() == 0) {
    EXPECT_EQ(host.open_existing(group_writable).error, 0) << "one write bit is enough";
  }
}

TEST(PosixHostTest, ExistsForAnyEntryIncludingDirectories) {
  TempDir dir;
  sample::write_file(dir.path() + "/F", "x");
  ::chmod((dir.path() + "/F").c_str(), 0);
  PosixHost host;
  // Mode 0 keeps an ordinary user from opening the file, not from finding its entry.
  EXPECT_TRUE(host.exists(dir.path() + "/F"));
  EXPECT_TRUE(host.exists(dir.path()));
  EXPECT_FALSE(host.exists(dir.path() + "/G"));
  EXPECT_FALSE(host.exists(""));
}

TEST(PosixHostTest, ReadsAndWritesAtAbsoluteOffsets) {
  TempDir dir;
  const std::string path = dir.path() + "/F";
  sample::write_file(path, "0123456789");
  PosixHost host;
  OpenResult opened = host.open_existing(path);
  ASSERT_TRUE(opened.file);
  File& file = *opened.file;

  const Bytes data = text_bytes("ab");
  EXPECT_TRUE(write_exact(file, "F", 3, data).is_ok());
  EXPECT_EQ(file.size().size, 10u);

  Bytes buffer(4);
  // Offset 8 of 10 leaves 2 bytes for a buffer of 4. read_at reports no error for that; read_exact
  // below turns the same shortfall into one.
  IoResult at_end = file.read_at(8, buffer);
  EXPECT_EQ(at_end.done, 2u) << "a read stops at the end of the file";
  EXPECT_EQ(at_end.error, 0);
  const Status short_read = read_exact(file, "F", 8, buffer);
  EXPECT_EQ(short_read.message(),
            "\nError reading F: unexpected end of file (2 of 4 bytes), Exiting Orvane...\n");
  EXPECT_EQ(short_read.code(), ErrorCode::kSystem);
  EXPECT_TRUE(sync_file(file, "F").is_ok());
  // Leaves the reference `file` dangling, so nothing may use it from here on.
  opened.file.reset();
  EXPECT_EQ(read_file(path), text_bytes("012ab56789"));
}

}  // namespace
}  // namespace orvane::test
