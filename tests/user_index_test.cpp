// Finding a user's record number in the name index.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "board/user_index.h"
#include "fault_host.h"
#include "test_support.h"

namespace orvane::test {
namespace {

// A lookup that must succeed: what it found.
IndexMatch looked_up(IndexFiles& index, std::string_view name) {
  const IndexLookup result = index.lookup(name);
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not compile
  // in a function that returns one.
  EXPECT_TRUE(result.status.is_ok()) << name << ": " << result.status.message();
  return result.match;
}

using Entries = std::vector<std::pair<std::uint16_t, std::string>>;

Bytes index_file(const Entries& entries) {
  Bytes bytes;
  // Keeps the given order, which matters: a lookup stops at the first match.
  for (const auto& [record, name] : entries) {
    Bytes entry = sample::index_entry(record, name);
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  return bytes;
}

class UserIndexTest : public ::testing::Test {
 protected:
  UserIndexTest() : paths_(host_) {
    host_.cwd = dir_.path();
    host_.vars["ORVANE_DRIVE_C"] = "/";  // the host's root: the paths below name its files
    // Ends in a slash because the file name is appended to the prefix as it stands.
    board_.index_prefix = dir_.path() + "/";
    // Creates all 26 files empty, since a missing file is an error and not a miss. Tests then fill
    // the letters they need.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
      write(letter, {});
  }

  void write(char letter, const Bytes& bytes) {
    sample::write_file(dir_.path() + "/PCBNDX." + letter, bytes);
  }

  // Looks `name` up in a fresh batch; the record number found. `file_open`
  // tells whether the lookup found its file open.
  std::uint16_t lookup(const std::string& name) {
    // A new IndexFiles has nothing in memory, so a test may rewrite a file between two calls and
    // have it read again.
    IndexFiles index(paths_, board_);
    const IndexLookup looked_up = index.lookup(name);
    EXPECT_TRUE(looked_up.status.is_ok()) << looked_up.status.message();
    const IndexMatch& found = looked_up.match;
    // Makes this helper unfit for files above the size bound; the test for those uses IndexFiles
    // directly.
    EXPECT_EQ(found.oversized_entries, 0u);
    file_open = found.file_open;
    return found.first();
  }

  TempDir dir_;
  TestHost host_;
  HostPaths paths_;
  BoardPaths board_;
  bool file_open = false;
};

TEST_F(UserIndexTest, TakesTheFirstEntryWhoseWholeNameMatches) {
  // Overwrites the name field with zero bytes after the two bytes of the record number, then puts
  // the name back. Names padded with zeros must match like those padded with blanks.
  Bytes nul_padded = sample::index_entry(31, "");
  std::fill(nul_padded.begin() + 2, nul_padded.end(), 0);
  std::copy_n("NUL PADDED", 10, nul_padded.begin() + 2);
  write('N', nul_padded);
  // JOHN stands here twice, as 12 and 15, and the earlier entry must win.
  write('J',
        index_file(
            {{7, "JOHNNY B"}, {12, "JOHN"}, {13, "JOHN DOER"}, {14, "JOHN DOE"}, {15, "JOHN"}}));
  write('A', index_file({{3, "ANNA LINDQVIST"}, {8, "2LIVE CREW"}, {9, " BLANK FIRST"}}));
  // The file is chosen by the first byte taken as unsigned: 0xC4 is 196, above 'Z' at 90. As a
  // signed char it would be -60 and lead to PCBNDX.A.
  write('Z',
        index_file({{21, "~TILDE"}, {22, "[BRACKET"}, {23, "\xC4KE"}, {24, "ZED"}, {25, "lower"}}));
  // Fills the name field completely, so the comparison cannot count on padding to end the name.
  write('W', index_file({{1, std::string(25, 'W')}}));
  // A decoy: the expected answer is 25 from PCBNDX.Z, so a lookup that folded case to pick the
  // file would return 5.
  write('L', index_file({{5, "lower"}}));

  struct {
    std::string name;
    std::uint16_t expected;
  } cases[] = {
      {"JOHN", 12},                              // not JOHNNY B, before it
      {"JOHNNY B", 7},                           // the first entry
      {"JOHN DOE", 14},                          // not JOHN DOER
      {"ANNA LINDQVIST", 3}, {"2LIVE CREW", 8},  // before "A": PCBNDX.A
      {" BLANK FIRST", 9},   {"~TILDE", 21},     // after "Z": PCBNDX.Z
      {"[BRACKET", 22},      {"\xC4KE", 23},    {std::string(25, 'W'), 1},
      {"NUL PADDED", 31},    {"lower", 25},  // a lower-case first byte is after "Z"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookup(c.name), c.expected) << c.name;
    EXPECT_TRUE(file_open) << c.name;
  }
}

TEST_F(UserIndexTest, MissesYieldZero) {
  // The first JANE ROE holds record 0. The search ends there and does not go on to 16.
  write('J', index_file({{7, "JOHNNY B"}, {0, "JANE ROE"}, {16, "JANE ROE"}}));
  write('K', Bytes(26, 'K'));  // a piece shorter than one entry is no entry
  Bytes trailing = index_file({{40, "MIKE"}});
  Bytes piece = sample::index_entry(41, "MAX");
  // These 20 bytes hold the record number and all of "MAX", so a reader that accepted a partial
  // entry would return 41.
  trailing.insert(trailing.end(), piece.begin(), piece.begin() + 20);
  write('M', trailing);
  struct {
    std::string label;
    std::string name;
  } cases[] = {
      {"a prefix of an entry only", "JOHN"},
      {"the case differs", "johnny b"},
      {"the first match holds 0", "JANE ROE"},
      {"an empty index", "EMPTY"},
      {"no whole entry", "KURT"},
      {"only the trailing piece could match", "MAX"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookup(c.name), 0) << c.label;
    // Tells a true miss from a file that was not opened, as both would give 0.
    EXPECT_TRUE(file_open) << c.label;
  }
  EXPECT_EQ(lookup("MIKE"), 40) << "the trailing piece does not hide the whole entries";
}

TEST_F(UserIndexTest, ReadsEachFileOncePerBatch) {
  write('J', index_file({{7, "JOHNNY B"}, {12, "JOHN DOE"}}));
  IndexFiles index(paths_, board_);
  IndexMatch found;
  found = looked_up(index, "JOHN DOE");
  EXPECT_EQ(found.first(), 12);
  // The board replaces the file whole; the batch keeps what it read...
  write('J', index_file({{9, "JOHN DOE"}}));
  found = looked_up(index, "JOHN DOE");
  EXPECT_EQ(found.first(), 12);
  found = looked_up(index, "JOHNNY B");
  EXPECT_EQ(found.first(), 7);
  EXPECT_TRUE(found.file_open);
  // ...and the next batch reads it again.
  index.next_batch();
  found = looked_up(index, "JOHN DOE");
  EXPECT_EQ(found.first(), 9);
}

// A later batch keeps a file while it is the same file, of the same size
// and time, and reads again the entries it finds: an entry written in
// place with the file's time put back is still seen.
TEST_F(UserIndexTest, KeepsAFileAcrossBatchesOnlyWhileItIsTheSame) {
  const std::string j = dir_.path() + "/PCBNDX.J";
  const Bytes was = index_file({{7, "JOHNNY B"}, {12, "JOHN DOE"}});
  const Bytes now = index_file({{7, "JOHNNY B"}, {9, "JOHN DOE"}});  // the same size
  const Bytes moved = index_file({{9, "JOHN DOE"}, {7, "JOHNNY B"}});
  struct Row {
    const char* what;
    std::function<void()> change;
    std::uint16_t found;
  };
  const auto time_of = [&] {
    struct stat st;
    EXPECT_EQ(::stat(j.c_str(), &st), 0);
    return st.st_mtim;
  };
  for (const Row& row :
       {Row{"unchanged", [] {}, 12},
        Row{"replaced whole",
            [&] {
              sample::write_file(j + ".new", now);
              ASSERT_EQ(::rename((j + ".new").c_str(), j.c_str()), 0);
            },
            9},
        Row{"written in place",
            [&] {
              const struct timespec then = time_of();
              while (time_of().tv_nsec == then.tv_nsec && time_of().tv_sec == then.tv_sec)
                sample::write_file(j, now);
            },
            9},
        Row{"written in place, its time put back",
            [&] {
              const struct timespec times[2] = {time_of(), time_of()};
              sample::write_file(j, now);
              ASSERT_EQ(::utimensat(AT_FDCWD, j.c_str(), times, 0), 0);
            },
            9},
        Row{"its entries moved in place, its time put back",
            [&] {
              const struct timespec times[2] = {time_of(), time_of()};
              sample::write_file(j, moved);
              ASSERT_EQ(::utimensat(AT_FDCWD, j.c_str(), times, 0), 0);
            },
            9}}) {
    SCOPED_TRACE(row.what);
    write('J', was);
    FaultHost faults(host_);
    HostPaths paths(faults);
    IndexFiles index(paths, board_);
    EXPECT_EQ(looked_up(index, "JOHN DOE").first(), 12);
    index.next_batch();
    row.change();
    const std::size_t before = faults.log().size();
    EXPECT_EQ(looked_up(index, "JOHN DOE").first(), row.found);
    EXPECT_EQ(looked_up(index, "JOHNNY B").first(), 7);
    if (row.found == 12) {
      // Kept: each entry found read again, the file not.
      std::vector<std::pair<Op, std::size_t>> ops;
      for (std::size_t i = before; i < faults.log().size(); ++i)
        ops.emplace_back(faults.log()[i].op, faults.log()[i].length);
      EXPECT_EQ(ops, (std::vector<std::pair<Op, std::size_t>>{
                         {Op::kOpen, 0}, {Op::kRead, 27}, {Op::kRead, 27}}));
    }
  }
}

// The batch that read a file looks its names up by their hashes alone: no
// system call per change but its own.
TEST_F(UserIndexTest, ALookupInTheBatchThatReadTheFileReadsNothing) {
  write('J', index_file({{7, "JOHNNY B"}, {12, "JOHN DOE"}, {0, "JOHN DOE"}}));
  FaultHost faults(host_);
  HostPaths paths(faults);
  IndexFiles index(paths, board_);
  EXPECT_EQ(looked_up(index, "JOHNNY B").first(), 7);
  const std::size_t before = faults.log().size();
  EXPECT_EQ(looked_up(index, "JOHN DOE").numbers, (std::vector<std::uint16_t>{12, 0}));
  EXPECT_EQ(looked_up(index, "JOHN DO").numbers, std::vector<std::uint16_t>{});
  EXPECT_EQ(faults.log().size(), before);
  // A name that ends in padding matches only entries of its very bytes:
  // those of its hash are read from the file.
  EXPECT_EQ(looked_up(index, "JOHNNY B ").first(), 7);
  EXPECT_EQ(looked_up(index, std::string("JOHNNY B\0", 9)).numbers, std::vector<std::uint16_t>{});
}

TEST_F(UserIndexTest, ScansIndexesTooLargeToKeepInBlocks) {
  Entries entries;
  // The modulo keeps record numbers within 16 bits while names stay unique: S69999 gets 69999 %
  // 60000 + 1 = 10000.
  for (int i = 0; i < 70000; ++i)
    entries.push_back({static_cast<std::uint16_t>(i % 60000 + 1), "S" + std::to_string(i)});
  write('S', index_file(entries));
  // The first entry, the last, and two neighbours well inside the file.
  for (int i : {0, 8191, 8192, 69999}) {
    EXPECT_EQ(lookup("S" + std::to_string(i)), i % 60000 + 1) << i;
  }
  // Has to scan to the end, and must not settle for S7000, which is present and a prefix of it.
  EXPECT_EQ(lookup("S70000"), 0);
}

TEST_F(UserIndexTest, AFileLargerThanAnyBoardsIsNotRead) {
  // A sparse file of 262,145 entries: one more than the bound.
  const std::string path = dir_.path() + "/PCBNDX.J";
  write('J', index_file({{12, "JOHN DOE"}}));
  // Extends the file with zero bytes behind the real entry. JOHN DOE still stands first, so not
  // finding him shows that the size is checked before entries are searched.
  ASSERT_EQ(::truncate(path.c_str(), (kMaxIndexEntries + 1) * kIndexEntrySize), 0);
  IndexFiles index(paths_, board_);
  IndexMatch found;
  // looked_up() also expects an OK status: an oversized file counts as a miss and is reported
  // through oversized_entries and `file`.
  found = looked_up(index, "JOHN DOE");
  EXPECT_EQ(found.first(), 0);
  EXPECT_EQ(found.oversized_entries, kMaxIndexEntries + 1);
  EXPECT_EQ(found.file, "PCBNDX.J");
  // One entry fewer, 262,144, is exactly the bound. The helper starts a new batch, so the earlier
  // result plays no part.
  ASSERT_EQ(::truncate(path.c_str(), kMaxIndexEntries * kIndexEntrySize), 0);
  EXPECT_EQ(lookup("JOHN DOE"), 12) << "a file at the bound is read";
}

TEST_F(UserIndexTest, FailsWhenTheIndexFileCannotBeOpened) {
  ::unlink((dir_.path() + "/PCBNDX.Q").c_str());
  IndexFiles index(paths_, board_);
  IndexMatch found;
  // Calls lookup() directly because the helper at the top expects success.
  const IndexLookup looked_up = index.lookup("QUINN");
  found = looked_up.match;
  EXPECT_EQ(looked_up.status.message(), "Could not locate INDEX file, Ending Orvane Session\n");
  EXPECT_FALSE(found.file_open);
}

// Only builds a string, so it needs neither the fixture nor files on disk.
TEST(IndexFilePathTest, BuildsTheNameOnThePrefix) {
  struct {
    std::string prefix;
    std::string name;
    std::string expected;
  } cases[] = {
      {"C:\\PCB\\MAIN\\", "JOHN DOE", "C:\\PCB\\MAIN\\PCBNDX.J"},
      {"C:\\PCB\\MAIN\\", "jane", "C:\\PCB\\MAIN\\PCBNDX.Z"},
      {"C:\\PCB\\MAIN\\", "2LIVE", "C:\\PCB\\MAIN\\PCBNDX.A"},
      {"C:\\PCB\\MAIN\\", "_UNDER", "C:\\PCB\\MAIN\\PCBNDX.Z"},
      {"", "JOHN", "PCBNDX.J"},
      {" C:\\PCB\\", "JOHN", "C:\\PCB\\PCBNDX.J"},
  };
  for (const auto& c : cases) {
    BoardPaths board;
    // A leading blank in the prefix is dropped, and an empty prefix gives the bare file name.
    // "jane" goes to PCBNDX.Z because 'j' is 106, above 'Z' at 90.
    board.index_prefix = c.prefix;
    EXPECT_EQ(index_file_path(board, c.name), c.expected) << c.prefix << c.name;
  }
}

}  // namespace
}  // namespace orvane::test
