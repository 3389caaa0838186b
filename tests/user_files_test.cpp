// Writing one change into USERS and USERS.INF.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/bytes.h"
#include "board/session_fields.h"
#include "board/user_files.h"
#include "run/judge.h"
#include "test_support.h"

namespace orvane::test {
namespace {

// Each test case fills this by position, so the order of the fields matters. `inf_numbers` needs
// at least `users` entries, because `write()` indexes it once for each user; `{2, {1, 6}, 8, 0,
// 43}` is two users whose names land in the first and sixth of eight USERS.INF records.
struct Board {
  int users = 4;
  std::vector<std::uint32_t> inf_numbers = {1, 2, 3, 4};  // offset 385 of each USERS record
  int inf_records = 4;
  std::uint16_t applications = 0;
  std::uint32_t record_size = 43;
};

// googletest builds a new fixture for each test, so every test starts with its own empty
// directory. Cases inside one test share it, and `write()` replaces both files between them.
class UserFilesTest : public ::testing::Test {
 protected:
  UserFilesTest() : paths_(host_) {
    host_.cwd = dir_.path();
    host_.vars["ORVANE_DRIVE_C"] = "/";  // the host's root: the paths below name its files
    board_.users_path = users_path();
    board_.users_inf_path = inf_path();
  }

  std::string users_path() const { return dir_.path() + "/USERS"; }
  std::string inf_path() const { return dir_.path() + "/USERS.INF"; }

  // USERS holds "USER n"; each USERS.INF record the name of the user whose
  // offset 385 names it, or nothing.
  void write(const Board& board) {
    Bytes users;
    // Records that no user points to keep an empty name.
    std::vector<std::string> names(board.inf_records);
    for (int n = 1; n <= board.users; ++n) {
      sample::User user{static_cast<std::uint16_t>(n), "USER " + std::to_string(n), "CITY", 20, 3};
      Bytes record = sample::users_record(user, board.inf_numbers[n - 1]);
      users.insert(users.end(), record.begin(), record.end());
      const std::uint32_t inf = board.inf_numbers[n - 1];
      // The numbers count from 1. Zero or a number past the end names nobody, and the test for
      // zero also keeps `inf - 1` from wrapping. With `{1, 4, 2, 3}`, USER 2 goes into the fourth
      // record and USER 3 into the second.
      if (inf >= 1 && inf <= names.size()) names[inf - 1] = user.name;
    }
    sample::write_file(users_path(), users);
    sample::write_file(inf_path(),
                       sample::users_inf_file(names, board.applications, board.record_size));
  }

  // Checks and, unless refused, applies one change in a batch of its own.
  Status apply(std::uint16_t record, const std::string& name, std::uint8_t security,
               Refusal& refusal) {
    // The fixture outlives one call, so a message from an earlier case must not remain when this
    // call returns early.
    message.clear();
    UserFiles files;
    Status opened = open_user_files(paths_, board_, files);
    // Copied before the early return, so that a test can see how far a failed opening got.
    files_opened = files.opened;
    if (!opened.is_ok()) return opened;
    RecordBytes bytes;
    const RecordCheck check = check_user_records(files, record, name, nullptr, &bytes);
    if (!check.status.is_ok()) return check.status;
    const UserTarget& target = check.target;
    // Set only once opening and checking have succeeded; on an earlier failure the caller's value
    // stays as it was.
    refusal = check.refusal;
    message = refusal_message(refusal, target);
    // A refusal comes back as an ok status with nothing written, so callers must look at `refusal`
    // as well as the status.
    if (refusal != Refusal::kNone) return Status::ok();
    // The plan is made from the bytes that the check just read, and the sync follows only when the
    // write succeeded.
    if (Status s = write_fields(files, plan_user_change(target, bytes, name, security));
        !s.is_ok()) {
      return s;
    }
    return sync_user_files(files);
  }

  TempDir dir_;
  TestHost host_;
  // Built from `host_`, so it must stay declared after it: members are initialized in the order of
  // declaration.
  HostPaths paths_;
  BoardPaths board_;
  int files_opened = 0;  // how many of the two user files were opened
  std::string message;   // why the change was refused
};

// Whether a session of the board wrote a record since: its times on (a
// 16-bit counter that wraps) grew, or, with the same count, the last time on
// (YYMMDD then HH:MM) went back: a restored copy.
TEST(SessionsSinceTest, ReadsTheCounterAsItWrapsAndTheLastTimeOnInOrder) {
  // The step is taken modulo 65536: 65535 to 0 is one session forward, 32767 forward still counts
  // as later, and 32768 counts as earlier. From 207 to 206 is earlier even though the last time on
  // moved ahead, since the time decides only between equal counts.
  struct Row {
    std::uint16_t then, now;
    const char* then_on;
    const char* now_on;
    SessionsSince expected;
  } rows[] = {
      {207, 207, "26122211:05", "26122211:05", SessionsSince::kNone},
      {207, 208, "26122211:05", "26122223:59", SessionsSince::kLater},
      {207, 208, "26122211:05", "26122211:05", SessionsSince::kLater},  // a door opened
      {65535, 0, "26122211:05", "26122211:05", SessionsSince::kLater},
      {100, 100 + 32767, "26122211:05", "26122211:05", SessionsSince::kLater},
      {100, 100 + 32768, "26122211:05", "26122211:05", SessionsSince::kEarlier},
      {207, 206, "26122211:05", "26122223:59", SessionsSince::kEarlier},
      {207, 207, "26122211:05", "26122111:05", SessionsSince::kEarlier},
      {207, 207, "26122211:05", "26122211:06", SessionsSince::kNone},  // the editor's time
  };
  for (const Row& row : rows) {
    Bytes then(kUsersRecordSize, 0), now(kUsersRecordSize, 0);
    put_u16(then, kUsersTimesOnOffset, row.then);
    put_u16(now, kUsersTimesOnOffset, row.now);
    // Copies a fixed width without looking for the end of the string, so every literal needs its
    // full 11 characters: six for the date and five for the time.
    std::copy_n(row.then_on, kUsersLastOnWidth, then.begin() + kUsersLastOnOffset);
    std::copy_n(row.now_on, kUsersLastOnWidth, now.begin() + kUsersLastOnOffset);
    EXPECT_EQ(sessions_since(session_mark(then), session_mark(now)), row.expected)
        << row.then << " " << row.then_on << " -> " << row.now << " " << row.now_on;
  }
}

TEST(PadNameTest, PadsWithBlanksTo25Bytes) {
  auto pad = [](const std::string& name) {
    auto bytes = pad_name(name);
    return Bytes(bytes.begin(), bytes.end());
  };
  // Eight characters of name and 17 blanks; a name of 30 is cut to 25 and an empty one becomes all
  // blanks.
  EXPECT_EQ(pad("JOHN DOE"), text_bytes("JOHN DOE                 "));
  EXPECT_EQ(pad(std::string(25, 'X')), text_bytes(std::string(25, 'X')));
  EXPECT_EQ(pad(std::string(30, 'X')), text_bytes(std::string(25, 'X')));
  EXPECT_EQ(pad(""), text_bytes(std::string(25, ' ')));
}

TEST_F(UserFilesTest, WritesExactlyTheNamedBytesOfBothRecords) {
  struct {
    std::string label;
    Board board;
    std::uint16_t record;
    // 16 bytes of header, 34 for each add-on, then the records before the target. Record 3 with
    // three add-ons and 91-byte records gives 16 + 102 + 182 = 300. When offset 385 holds 0 or a
    // number past the last record, the user's own record number is used instead: 16 + 43 = 59 for
    // record 2.
    std::size_t inf_offset;  // where the name must land in USERS.INF
  } cases[] = {
      {"record 1", {}, 1, 16},
      {"the last record", {}, 4, 16 + 3 * 43},
      {"add-ons and a larger record", {4, {1, 2, 3, 4}, 4, 3, 91}, 3, 16 + 3 * 34 + 2 * 91},
      {"USERS.INF out of step", {4, {1, 4, 2, 3}, 4, 1, 59}, 2, 16 + 34 + 3 * 59},
      {"offset 385 holds 0", {4, {1, 0, 3, 4}, 4, 0, 43}, 2, 16 + 43},
      {"offset 385 past the last INF record", {4, {1, 5, 3, 4}, 4, 0, 43}, 2, 16 + 43},
      {"USERS.INF with more records", {2, {1, 6}, 8, 0, 43}, 2, 16 + 5 * 43},
  };
  for (const auto& c : cases) {
    write(c.board);
    // The expected files are the ones on disk with only the named bytes patched, so a stray write
    // anywhere else fails the comparison.
    Bytes users = read_file(users_path());
    Bytes inf = read_file(inf_path());
    const std::size_t base = (c.record - 1) * 400u;
    // The same user, spelled in another case: the change's spelling is written.
    const std::string name = "user " + std::to_string(c.record);
    patch(users, base, padded(name));
    // Only the lowest bit is set; the other bits of this byte must survive the change.
    users[base + 100] |= 0x01;
    patch(users, base + 107, {55});
    patch(users, base + 192, {0});
    patch(users, base + 398, {0, 0});
    patch(inf, c.inf_offset, padded(name));

    // Starts as a refusal, so that finding `kNone` afterwards proves `apply()` set it.
    Refusal refusal = Refusal::kOutsideUsers;
    Status s = apply(c.record, name, 55, refusal);
    ASSERT_TRUE(s.is_ok()) << c.label << ": " << s.message();
    EXPECT_EQ(refusal, Refusal::kNone) << c.label << message;
    EXPECT_EQ(files_opened, 2) << c.label;
    EXPECT_EQ(read_file(users_path()), users) << c.label;
    EXPECT_EQ(read_file(inf_path()), inf) << c.label;

    ASSERT_TRUE(apply(c.record, name, 55, refusal).is_ok());
    EXPECT_EQ(read_file(users_path()), users) << c.label << ": applied twice is applied once";
    EXPECT_EQ(read_file(inf_path()), inf) << c.label << ": applied twice is applied once";
  }
}

TEST_F(UserFilesTest, LeavesBothFilesAloneWhenARecordLiesOutside) {
  Board short_header;
  short_header.inf_records = 0;
  struct {
    std::string label;
    Board board;
    std::uint16_t record;
    // Record 4 of 43 bytes runs from 145 to 188, so a cut to 187 loses its last byte, and 15 is
    // one short of the header.
    std::size_t truncate_inf;  // 0: as written
    std::string message;
  } cases[] = {
      {"past the end of USERS",
       {},
       5,
       0,
       "\nRecord 5 is outside the USERS file, Continuing with next user.\n"},
      {"past the end of USERS.INF",
       {4, {1, 2, 3, 4}, 3, 0, 43},
       4,
       0,
       "\nRecord 4 is outside the USERS.INF file, Continuing with next user.\n"},
      {"a USERS.INF record cut short",
       {},
       4,
       16 + 4 * 43 - 1,
       "\nRecord 4 is outside the USERS.INF file, Continuing with next user.\n"},
      {"no whole USERS.INF header", short_header, 1, 15,
       "\nRecord 1 is outside the USERS.INF file, Continuing with next user.\n"},
      {"a record size below 25",
       {4, {1, 2, 3, 4}, 4, 0, 24},
       1,
       0,
       "\nRecord 1 is outside the USERS.INF file, Continuing with next user.\n"},
      {"a record size of 0",
       {4, {1, 2, 3, 4}, 4, 0, 0},
       1,
       0,
       "\nRecord 1 is outside the USERS.INF file, Continuing with next user.\n"},
      {"add-on entries past the end",
       {4, {1, 2, 3, 4}, 4, 65535, 43},
       1,
       16 + 4 * 43,
       "\nRecord 1 is outside the USERS.INF file, Continuing with next user.\n"},
      {"offset 385 points past the end too",
       {4, {9, 2, 3, 4}, 0, 0, 43},
       1,
       0,
       "\nRecord 1 is outside the USERS.INF file, Continuing with next user.\n"},
  };
  for (const auto& c : cases) {
    write(c.board);
    if (c.truncate_inf) {
      ASSERT_EQ(::truncate(inf_path().c_str(), static_cast<off_t>(c.truncate_inf)), 0);
    }
    // Read after the cut, so the comparison expects the shortened file and not the one first
    // written.
    const Bytes users = read_file(users_path());
    const Bytes inf = read_file(inf_path());
    Refusal refusal = Refusal::kNone;
    Status s = apply(c.record, "USER " + std::to_string(c.record), 55, refusal);
    // Lying outside is a refusal and not an error: the status is ok and the reason is in
    // `message`.
    ASSERT_TRUE(s.is_ok()) << c.label << ": " << s.message();
    EXPECT_NE(refusal, Refusal::kNone) << c.label;
    EXPECT_EQ(message, c.message) << c.label;
    EXPECT_EQ(read_file(users_path()), users) << c.label;
    EXPECT_EQ(read_file(inf_path()), inf) << c.label;
  }
}

TEST_F(UserFilesTest, FailsBeforeWritingWhenAFileCannotBeOpened) {
  // The default board: four users, each with a USERS.INF record of the same number.
  write({});
  const Bytes users = read_file(users_path());
  Refusal refusal = Refusal::kNone;

  ::chmod(inf_path().c_str(), 0444);
  Status marked = apply(2, "USER 2", 55, refusal);
  EXPECT_EQ(marked.message(), "Error in opening the USERS.INF file. Exiting Orvane.\n");
  EXPECT_EQ(marked.code(), ErrorCode::kDenied) << "marked read-only";
  // USERS was opened first and USERS.INF failed, so one file counts as opened and neither was
  // written.
  EXPECT_EQ(files_opened, 1);
  EXPECT_EQ(read_file(users_path()), users) << "USERS stays untouched";

  ::unlink(users_path().c_str());
  ::mkdir(users_path().c_str(), 0755);  // a directory in its place
  Status directory = apply(2, "USER 2", 55, refusal);
  // USERS.INF is still read-only here, but USERS is tried first and its failure is the one
  // reported.
  EXPECT_EQ(directory.message(), "Could not locate USERS file, Ending Orvane Session\n");
  EXPECT_EQ(directory.code(), ErrorCode::kSystem);
  EXPECT_EQ(files_opened, 0);

  ::rmdir(users_path().c_str());
  Status missing = apply(2, "USER 2", 55, refusal);
  EXPECT_EQ(missing.message(), "Could not locate USERS file, Ending Orvane Session\n");
  // The text is the same as for the directory; only the code tells a missing file from one that
  // cannot be opened.
  EXPECT_EQ(missing.code(), ErrorCode::kMissing);
}

}  // namespace
}  // namespace orvane::test
