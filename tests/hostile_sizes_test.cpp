// The real binary on files of absurd sizes and under the host's limits: it
// stays quick and small, says what it met, and never dies silently.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <iostream>

#include <gtest/gtest.h>

#include "board/bytes.h"
#include "journal/change_line.h"
#include "journal/journal.h"
#include "journal/journal_line.h"
#include "messages.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

const std::vector<std::string> kArgs = {"C:\\PCB\\PCBoard.DAT"};
const std::string& kBanner = kBannerText;
// Peak resident memory allowed, KiB; the sanitizers' own is far larger.
const long kPeakKib = 8192;

ProcessRun run_board(const std::string& root, std::function<void()> in_child = {},
                     std::vector<std::string> env = {}) {
  env.push_back("ORVANE_DRIVE_C=" + root + "/C");
  return Child(orvane_binary(), kArgs, root + "/" + kBelmarqDir, env, {}, std::move(in_child))
      .wait();
}

// The same, its time and peak memory measured by a small process of its
// own: a child forked from this test process would count the test's memory.
ProcessRun measured_run(const std::string& root, const std::vector<std::string>& given = kArgs) {
  TempDir capture;
  const std::string out = capture.path() + "/out";
  std::vector<std::string> args = {root + "/" + kBelmarqDir, out, orvane_binary()};
  args.insert(args.end(), given.begin(), given.end());
  ProcessRun figures = Child(ORVANE_MEASURE, args, root, {"ORVANE_DRIVE_C=" + root + "/C"}).wait();
  double seconds = 0;
  long peak = 0;
  int status = -1;
  std::sscanf(figures.out.c_str(), "%lf %ld %d", &seconds, &peak, &status);
  const Bytes text = read_file(out);
  return {status, std::string(text.begin(), text.end()), figures.err, 0, peak, seconds};
}

void expect_small(const ProcessRun& outcome, const std::string& label) {
  if (!sanitized_build()) {
    EXPECT_LE(outcome.peak_rss_kib, kPeakKib) << label;
  }
}

// Where the LF that ends the line from `from` lies; the size when none does.
std::size_t find_lf(const Bytes& bytes, std::size_t from) {
  const auto lf = std::find(bytes.begin() + static_cast<long>(from), bytes.end(), '\n');
  return static_cast<std::size_t>(lf - bytes.begin());
}

void write_changes(const std::string& root, const std::vector<Bytes>& records) {
  Bytes list = sample::change_list_header();
  for (const Bytes& r : records)
    list.insert(list.end(), r.begin(), r.end());
  sample::write_file(root + "/" + kChangeList, list);
}

// 65,535 nodes of 65,535 bytes, all up: a 4 GB sparse file a DOS program
// can make in a moment. Only the up flags and the up nodes' first fields
// are read, once per batch.
TEST(HostileSizesTest, AHugeNodeStatusFileIsReadOnlyWhereNodesAreUp) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  std::vector<Bytes> records;
  for (int i = 0; i < 200; ++i)
    records.push_back(sample::change_record(0, static_cast<std::uint8_t>(10 + i % 50),
                                            i % 2 ? "JOHN DOE" : "2LIVE CREW", 0));
  write_changes(dir.path(), records);
  const std::uint64_t nodes = 65535, size = 65535;
  const std::uint64_t flags = (nodes + 7) / 8;
  Bytes head(6 + 2 * flags, 0);
  put_u16(head, 0, 150);
  put_u16(head, 2, static_cast<std::uint16_t>(nodes));
  put_u16(head, 4, static_cast<std::uint16_t>(size));
  std::fill(head.begin() + 6 + static_cast<long>(flags), head.end(), 0xFF);
  const std::string path = dir.path() + "/C/PCB/MAIN/USERNET.XXX";
  sample::write_file(path, head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + nodes * size)), 0);
  // JOHN DOE is on node 40,000, far inside the file.
  Bytes caller(30, 0);
  caller[0] = 'A';
  std::copy_n("JOHN DOE", 8, caller.begin() + 4);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_EQ(
      ::pwrite(fd, caller.data(), caller.size(), static_cast<off_t>(head.size() + 39999 * size)),
      30);
  ::close(fd);

  ProcessRun outcome = measured_run(dir.path());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string start =
      kBanner +
      "Changing 2LIVE CREW .........Complete!\nChanging JOHN DOE .......\nUser is online at node "
      "40000, Continuing with next user.\nChanging 2LIVE CREW .........Complete!\nChanging JOHN "
      "DOE .\nAn earlier change of this user is still pending, Continuing with next user.\n";
  EXPECT_EQ(outcome.out.substr(0, start.size()), start);
  EXPECT_NE(outcome.out.find(
                "Finished!, All Files Corrected.\n\n100 change(s) applied, 100 left pending"),
            std::string::npos);
  EXPECT_LT(outcome.seconds, sanitized_build() ? 5.0 : 1.0);
  expect_small(outcome, "node status file");
  std::cout << "[ sizes ] 4 GB node status file, 200 changes: " << outcome.seconds << " s, "
            << outcome.peak_rss_kib << " KiB peak\n";
}

TEST(HostileSizesTest, AnIndexFileLargerThanAnyBoardsIsRefusedForItsChanges) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  write_changes(dir.path(), {sample::change_record(0, 30, "JOHN DOE", 0),
                             sample::change_record(0, 20, "2LIVE CREW", 0)});
  // The files the run may write, compared whole; the 2 GB index is not read here.
  Files expected = snapshot(dir.path());
  expect_user_change(expected, 8, 8, "2LIVE CREW", 20);
  expect_done(expected, 2, 8);
  const std::string index = dir.path() + "/C/PCB/MAIN/PCBNDX.J";
  ASSERT_EQ(::truncate(index.c_str(), off_t{1} << 31), 0);

  ProcessRun outcome = measured_run(dir.path());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            kBanner +
                "Changing JOHN DOE ...\nPCBNDX.J holds 79536431 entries, more than any "
                "board's, Continuing with next user.\nChanging 2LIVE CREW "
                ".........Complete!\n\nFinished!, All Files Corrected.\n\n1 change(s) "
                "applied, 1 left pending for the next run.\n");
  EXPECT_LT(outcome.seconds, sanitized_build() ? 5.0 : 1.0);
  expect_small(outcome, "index file");
  std::cout << "[ sizes ] 2 GB index file: " << outcome.seconds << " s, " << outcome.peak_rss_kib
            << " KiB peak\n";
  for (const char* rel : {kUsers, kUsersInf, kChangeList})
    EXPECT_EQ(read_file(dir.path() + "/" + rel), expected.at(rel)) << rel;
}

// 65,535 nodes up, each with a caller, as the nodes may write it: each
// change is matched against them through a table, not one by one.
TEST(HostileSizesTest, SixtyFiveThousandCallersCostLittlePerChange) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  std::vector<Bytes> records;
  for (int i = 0; i < 5000; ++i)
    records.push_back(sample::change_record(0, static_cast<std::uint8_t>(10 + i % 50),
                                            i % 2 ? "JOHN DOE" : "2LIVE CREW", 0));
  write_changes(dir.path(), records);
  const std::uint64_t nodes = 65535, size = 128;
  const std::uint64_t flags = (nodes + 7) / 8;
  Bytes file(6 + 2 * flags + nodes * size, 0);
  put_u16(file, 0, 150);
  put_u16(file, 2, static_cast<std::uint16_t>(nodes));
  put_u16(file, 4, static_cast<std::uint16_t>(size));
  std::fill(file.begin() + 6 + static_cast<long>(flags),
            file.begin() + 6 + 2 * static_cast<long>(flags), 0xFF);
  for (std::uint64_t n = 0; n < nodes; ++n) {
    const std::size_t at = 6 + 2 * flags + n * size;
    file[at] = 'A';
    const std::string name = "CALLER " + std::to_string(n + 1);
    std::copy(name.begin(), name.end(), file.begin() + static_cast<long>(at) + 4);
  }
  sample::write_file(dir.path() + "/C/PCB/MAIN/USERNET.XXX", file);

  ProcessRun outcome = measured_run(dir.path());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("5000 change(s) applied."), std::string::npos)
      << outcome.out.substr(outcome.out.size() - 200);
  EXPECT_LT(outcome.seconds, sanitized_build() ? 3.0 : 0.3);
  if (!sanitized_build()) {
    EXPECT_LE(outcome.peak_rss_kib, 16 * 1024);
  }
  std::cout << "[ sizes ] 65,535 callers, 5,000 changes: " << outcome.seconds << " s, "
            << outcome.peak_rss_kib << " KiB peak\n";
}

// A long run undone, and a long journal listed: the undo goes in batches
// and keeps only where each change line starts; the history reads the
// journal twice and keeps a few bytes a run.
TEST(HostileSizesTest, ALongRunUndoneAndALongJournalListedCostLittle) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  // The sanitizers' build, whose memory says nothing, checks the output on fewer.
  const int count = sanitized_build() ? 10000 : 100000;
  std::vector<Bytes> records;
  for (int i = 0; i < count; ++i)
    records.push_back(sample::change_record(0, static_cast<std::uint8_t>(10 + i % 50),
                                            i % 2 ? "JOHN DOE" : "2LIVE CREW", 0));
  write_changes(dir.path(), records);
  Bytes users = read_file(dir.path() + "/" + kUsers);
  ASSERT_EQ(measured_run(dir.path()).status, 0);
  const ProcessRun undo = measured_run(dir.path(), {"--undo", kArgs[0]});
  EXPECT_EQ(undo.status, 0) << undo.err;
  const std::string tail = "Finished!, " + std::to_string(count - 1) +
                           " change(s) put back, 0 left as they are, 1 with nothing to put back.\n";
  ASSERT_GE(undo.out.size(), tail.size());
  EXPECT_EQ(undo.out.substr(undo.out.size() - tail.size()), tail);
  // Both users as they were, but the dirty flag every write sets.
  for (const std::size_t record : {8u, 12u})
    users[(record - 1) * 400 + 100] |= 1;
  EXPECT_TRUE(read_file(dir.path() + "/" + kUsers) == users);
  if (!sanitized_build()) {
    EXPECT_LE(undo.peak_rss_kib, 16 * 1024);
  }
  std::cout << "[ sizes ] --undo of " << count << " changes: " << undo.seconds << " s, "
            << undo.peak_rss_kib << " KiB peak\n";

  std::string journal;
  for (int i = 0; i < count; ++i) {
    const std::string time = utc_text(1797937512 + 60 * i);
    const std::string id = time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2) + "-" +
                           time.substr(11, 2) + time.substr(14, 2) + time.substr(17, 2) + "-77";
    journal += encode_journal_line({time, id, "start", {{"kind", "run"}, {"users", "/x"}}}) +
               encode_journal_line({time, id, "end", {{"applied", "0"}}});
  }
  sample::write_file(dir.path() + "/long.journal", journal);
  const ProcessRun history =
      measured_run(dir.path(), {"--history", "--journal=" + dir.path() + "/long.journal"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), count);
  EXPECT_EQ(history.out.substr(0, 68),
            "20261222-110512-77  2026-12-22T11:05:12Z  0 change(s) applied, ended");
  if (!sanitized_build()) {
    EXPECT_LE(history.peak_rss_kib, 16 * 1024);
  }
  std::cout << "[ sizes ] --history of " << count << " runs: " << history.seconds << " s, "
            << history.peak_rss_kib << " KiB peak\n";
}

// A day of more than 10,000 changes keeps the recovery of every one: a
// session's write-back of the user of the run's first change line, and of
// its last, is named by --check and applied again by the next run.
TEST(HostileSizesTest, ARunOfMoreThanTenThousandChangesKeepsTheRecoveryOfItsFirst) {
  TempDir dir;
  ASSERT_EQ(Child(ORVANE_MAKE_LARGE_BOARD, {dir.path(), "12000"}, dir.path(), {}).wait().status, 0);
  const ProcessRun first = run_board(dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  // The run's change lines, in order.
  const Bytes raw = read_file(on_disk(dir.path(), kJournal));
  std::vector<JournalChange> lines;
  for (std::size_t from = 0, lf; (lf = find_lf(raw, from)) != raw.size(); from = lf + 1) {
    const std::string text(raw.begin() + static_cast<long>(from),
                           raw.begin() + static_cast<long>(lf));
    const std::optional<JournalLine> line = decode_journal_line(text);
    ASSERT_TRUE(line) << text;
    if (std::optional<JournalChange> c = decode_change(*line, JournalEscapes::kBackslash)) {
      lines.push_back(std::move(*c));
    }
  }
  ASSERT_GT(lines.size(), 10000u);
  Bytes users = read_file(dir.path() + "/" + kUsers);
  std::vector<std::pair<std::uint64_t, std::string>> written_back;  // record, name
  for (const JournalChange* c : {&lines.front(), &lines.back()}) {
    // The level before the run's first change of the record, one more time on.
    const JournalChange& earliest = *std::find_if(lines.begin(), lines.end(), [&](const auto& x) {
      return x.users_record == c->users_record;
    });
    const std::size_t at = (c->users_record - 1) * 400;
    for (const FieldWrite& w : earliest.writes)
      if (w.field == UserField::kSecurityLevel) users[at + 107] = w.before[0];
    put_u16(users, at + 108, static_cast<std::uint16_t>(get_u16(users, at + 108) + 1));
    written_back.push_back({c->users_record, c->name});
  }
  ASSERT_NE(written_back[0].first, written_back[1].first);
  // The first change's record is changed by none of the last 10,000 lines.
  EXPECT_TRUE(std::none_of(lines.end() - 10000, lines.end(), [&](const JournalChange& x) {
    return x.users_record == written_back[0].first;
  }));
  sample::write_file(dir.path() + "/" + kUsers, users);

  const ProcessRun check =
      Child(orvane_binary(), {"--check", kArgs[0]}, dir.path() + "/" + kBelmarqDir,
            {"ORVANE_DRIVE_C=" + dir.path() + "/C"})
          .wait();
  for (const auto& [record, name] : written_back) {
    EXPECT_NE(check.out.find("USERS record " + std::to_string(record) + " (" + name +
                             ") is back at level"),
              std::string::npos)
        << record;
  }
  const ProcessRun again = run_board(dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  const Bytes now = read_file(dir.path() + "/" + kUsers);
  for (const auto& [record, name] : written_back) {
    EXPECT_NE(again.out.find("Reapplying " + name + " (USERS record " + std::to_string(record) +
                             ", written back by a session of the board since run "),
              std::string::npos)
        << record;
    const JournalChange& last = *std::find_if(
        lines.rbegin(), lines.rend(), [&](const auto& x) { return x.users_record == record; });
    EXPECT_EQ(now[(record - 1) * 400 + 107], last.level) << record;
  }
}

// More distinct users left pending than a board holds: the set that keeps
// their later changes waiting stops growing, and so does the walk.
TEST(HostileSizesTest, MoreUsersLeftPendingThanABoardHoldsStopsTheWalk) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  std::vector<Bytes> records;
  for (int i = 0; i < 70000; ++i)
    records.push_back(sample::change_record(0, 20, "NOBODY " + std::to_string(i + 1), 0));
  write_changes(dir.path(), records);
  ProcessRun outcome = measured_run(dir.path());
  EXPECT_EQ(outcome.status, 1);
  const std::string tail =
      "\nBEL.USE leaves changes of more than 65535 users pending, more than a board holds, by "
      "record 65536; the walk stops there.\n\nFinished!, All Files Corrected.\n\n0 change(s) "
      "applied, 65536 left pending for the next run.\n";
  ASSERT_GE(outcome.out.size(), tail.size());
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - tail.size()), tail);
  EXPECT_EQ(outcome.out.find("NOBODY 65537 "), std::string::npos);
  if (!sanitized_build()) {
    EXPECT_LE(outcome.peak_rss_kib, 16 * 1024) << "the names of 65,535 users, and no more";
  }
}

// A 2 GB BEL.USE of zeros: 34.6 million pending records, none with a name.
TEST(HostileSizesTest, AListOfGarbageStopsAfterTenThousandInvalidRecords) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  write_changes(dir.path(), {});
  const std::string list = dir.path() + "/" + kChangeList;
  ASSERT_EQ(::truncate(list.c_str(), off_t{1} << 31), 0);

  ProcessRun outcome = measured_run(dir.path());
  EXPECT_EQ(outcome.status, 1);
  const std::string tail =
      "Changing  .\nInvalid name in BEL.USE record 10000, Continuing with next user.\n"
      "\nBEL.USE holds 10000 invalid records in a row, the last of them record 10000; the walk "
      "stops there.\n\nFinished!, All Files Corrected.\n\n0 change(s) applied, 10000 left "
      "pending for the next run.\n";
  ASSERT_GE(outcome.out.size(), tail.size());
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - tail.size()), tail);
  EXPECT_EQ(outcome.out.find("record 10001"), std::string::npos);
  EXPECT_EQ(outcome.err, "");
  EXPECT_LT(outcome.seconds, sanitized_build() ? 10.0 : 2.0);
  expect_small(outcome, "change list");
  std::cout << "[ sizes ] 2 GB change list: " << outcome.seconds << " s, " << outcome.peak_rss_kib
            << " KiB peak\n";
  // The zeros the walk met are left as they are.
  struct stat st;
  ASSERT_EQ(::stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t{1} << 31);
  Bytes walked(10000 * 62, 0xEE);
  const int fd = ::open(list.c_str(), O_RDONLY);
  ASSERT_EQ(::pread(fd, walked.data(), walked.size(), 62), static_cast<ssize_t>(walked.size()));
  ::close(fd);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), 0), static_cast<long>(walked.size()));
}

// A file-size limit (ulimit -f) makes the first write past it fail: a
// message and exit 1, not a death by SIGXFSZ half-way through a change.
TEST(HostileSizesTest, AFileSizeLimitIsAnErrorWithItsReason) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  write_changes(dir.path(), {sample::change_record(0, 30, "JOHN DOE", 0)});
  const Files before = snapshot(dir.path());
  ProcessRun outcome = run_board(dir.path(), [] {
    struct rlimit limit = {1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, kBanner +
                             "Changing JOHN DOE .......\nError writing USERS: File too large, "
                             "Exiting Orvane...\n");
  const Files after = snapshot(dir.path());
  EXPECT_EQ(difference(without_journal(after), before), "");
  // The change was journaled before its first write, and the run did not end.
  const std::string journal(after.at(kJournal).begin(), after.at(kJournal).end());
  EXPECT_NE(journal.find("\tchange\tblock=1\tname=JOHN DOE\t"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("\tend\t"), std::string::npos) << journal;
}

// Memory that runs out at any allocation of a run: "out of memory" and exit
// 1, never an abort; and whatever the run wrote, the next run finishes it.
TEST(HostileSizesTest, OutOfMemoryIsToldAndLosesNothing) {
  if (sanitized_build()) GTEST_SKIP() << "the sanitizers keep their own allocator";
  TempDir clean;
  write_board(clean.path(), kSeveral);
  ASSERT_EQ(run_board(clean.path()).status, 0);
  const Files final = snapshot(clean.path());
  int told = 0;
  // From the first allocation after the C++ runtime's own, made before main
  // (the reserve it throws bad_alloc from), to past the end of the run.
  for (int after = 1; after <= 401; after += 4) {
    TempDir dir;
    write_board(dir.path(), kSeveral);
    ProcessRun outcome = run_board(dir.path(), {},
                                   {"LD_PRELOAD=" + std::string(ORVANE_FAIL_MALLOC),
                                    "FAIL_MALLOC_AFTER=" + std::to_string(after)});
    const std::string label = "malloc fails after " + std::to_string(after);
    EXPECT_EQ(outcome.signal, 0) << label << outcome.err;
    if (outcome.status != 0) {
      EXPECT_EQ(outcome.status, 1) << label;
      EXPECT_EQ(
          outcome.err.substr(outcome.err.size() - std::min<std::size_t>(outcome.err.size(), 22)),
          "orvane: out of memory\n")
          << label;
      ++told;
    }
    const Files left = snapshot(dir.path());
    EXPECT_EQ(order_broken(left, kSeveral), "") << label;
    if (left.count(kJournal)) {
      const std::string journal(left.at(kJournal).begin(), left.at(kJournal).end());
      EXPECT_EQ(journal.find("<bad crc>"), std::string::npos) << label << journal;
    }
    EXPECT_EQ(run_board(dir.path()).status, 0) << label;
    EXPECT_EQ(difference(without_journal(snapshot(dir.path())), without_journal(final)), "")
        << label << ": the next run finishes";
  }
  EXPECT_GT(told, 10);
}

}  // namespace
}  // namespace orvane::test
