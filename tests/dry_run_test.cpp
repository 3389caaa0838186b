// The dry run: the same opens, lookups, checks and messages as a real run,
// and not one byte written.
#include <sys/stat.h>

#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "messages.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

// A dry run's report as the real run then tells it: each "..Complete!" and
// the counts told in advance.
std::string told_after(const std::string& dry) {
  // The dry line ends in seven dots before " would set", and the replacement brings two more, so
  // the result carries the nine dots of a real "Changing JOHN DOE .........Complete!" line.
  std::string text = std::regex_replace(dry, std::regex(R"( would set [^\n]*)"), "..Complete!");
  // "3 change(s) would be applied, 2 left pending." becomes "3 change(s) applied, 2 left pending
  // for the next run."
  text = std::regex_replace(
      text, std::regex(R"((\d+) change\(s\) would be applied, (\d+) left pending\.)"),
      "$1 change(s) applied, $2 left pending for the next run.");
  // The full stop straight after "applied" keeps this pattern to the report with nothing left
  // pending; the form with a comma does not match it.
  return std::regex_replace(text, std::regex(R"((\d+) change\(s\) would be applied\.)"),
                            "$1 change(s) applied.");
}

const std::vector<std::string> kArgs = {"C:\\PCB\\PCBoard.DAT"};

// Every file's modification time, by its path relative to `root`.
std::map<std::string, std::pair<long, long>> mtimes(const std::string& root, const Files& files) {
  // Nanoseconds are kept with the seconds, so that a file rewritten within the same second still
  // shows.
  std::map<std::string, std::pair<long, long>> times;
  for (const auto& [rel, bytes] : files) {
    struct stat st;
    ::stat((root + "/" + rel).c_str(), &st);
    times[rel] = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  return times;
}

std::string trimmed(const Bytes& bytes, std::size_t at, std::size_t width) {
  std::string text(bytes.begin() + static_cast<long>(at),
                   bytes.begin() + static_cast<long>(at + width));
  // On a field of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
  // is erased and the result is empty.
  return text.erase(text.find_last_not_of(' ') + 1);
}

TEST(DryRunTest, WritesNothingAndTellsWhatARealRunThenDoes) {
  struct {
    std::string label;
    std::function<void(const std::string&)> setup;
  } boards[] = {
      {"the sample board", [](const std::string& root) { sample::write_sample_board(root); }},
      {"three changes", [](const std::string& root) { write_board(root); }},
  };
  // The groups are, in order: USERS record, USERS.INF record, old name, old level, new name, new
  // level. The loop further down checks them against the bytes on disk.
  const std::regex preview(
      R"re(Changing .* \.\.\.\.\.\.\. would set USERS record (\d+) and USERS.INF record (\d+) )re"
      R"re(from "(.*)" level (\d+) to "(.*)" level (\d+)\n)re");
  for (const auto& b : boards) {
    TempDir dir;
    b.setup(dir.path());
    const std::string cwd = dir.path() + "/" + kBelmarqDir;
    const std::vector<std::string> env = {"ORVANE_DRIVE_C=" + dir.path() + "/C"};
    const Files before = snapshot(dir.path());
    // Times are compared as well as bytes, because a file rewritten with the same content would
    // pass the snapshot comparison.
    const auto times = mtimes(dir.path(), before);

    for (const char* flag : {"-n", "--dry-run"}) {
      std::vector<std::string> args = kArgs;
      // The second character tells the spellings apart: "-n" goes in front of the path and
      // "--dry-run" behind it, so both positions are tried in one loop.
      args.insert(flag[1] == 'n' ? args.begin() : args.end(), flag);  // before or after the path
      ProcessRun dry = run_orvane(cwd, env, args);
      EXPECT_EQ(dry.status, 0) << b.label;
      EXPECT_EQ(snapshot(dir.path()), before) << b.label << ": a dry run writes nothing";
      EXPECT_EQ(mtimes(dir.path(), before), times) << b.label;
    }
    // This report has to be taken before the real run, which applies the changes it foretells.
    const std::string dry = run_orvane(cwd, env, {"-n", kArgs[0]}).out;
    ProcessRun real = run_orvane(cwd, env, kArgs);
    ASSERT_EQ(real.status, 0) << b.label;
    const Files after = snapshot(dir.path());

    // The report, line for line, is the real run's with each "..Complete!"
    // told in advance.
    std::string expected = told_after(dry);
    const std::string tail = "Dry run: nothing was written.\n";
    // The sizes are unsigned: without this stop, a report shorter than the tail would make the
    // subtraction below wrap around.
    ASSERT_GE(expected.size(), tail.size());
    EXPECT_EQ(expected.substr(expected.size() - tail.size()), tail) << b.label;
    // The closing line belongs to the dry run alone, so it is checked and then cut off before the
    // two reports are compared.
    expected.erase(expected.size() - tail.size());
    EXPECT_EQ(expected, real.out) << b.label;

    int told = 0;
    for (std::sregex_iterator it(dry.begin(), dry.end(), preview), end; it != end; ++it, ++told) {
      // Record numbers count from 1 and USERS records are 400 bytes long: record 3 starts at byte
      // 800. The name fills the first 25 bytes and the level is the single byte at offset 107.
      // USERS.INF is reckoned the same way, but its first record starts at kSampleInfFirst.
      const std::size_t record = std::stoul((*it)[1]), inf = std::stoul((*it)[2]);
      const std::size_t base = (record - 1) * 400,
                        inf_at = kSampleInfFirst + (inf - 1) * kSampleInfRecordSize;
      // The "from" half is held to the board before the real run and the "to" half to the board
      // after it, so the preview is proved against the files and not just against the other
      // report.
      EXPECT_EQ(trimmed(before.at(kUsers), base, 25), (*it)[3]) << b.label;
      EXPECT_EQ(before.at(kUsers)[base + 107], std::stoul((*it)[4])) << b.label;
      EXPECT_EQ(trimmed(after.at(kUsers), base, 25), (*it)[5]) << b.label;
      EXPECT_EQ(after.at(kUsers)[base + 107], std::stoul((*it)[6])) << b.label;
      EXPECT_EQ(trimmed(after.at(kUsersInf), inf_at, 25), (*it)[5]) << b.label;
    }
    // If the preview's wording changed, the pattern would match nothing and the loop would check
    // nothing; this makes that a failure.
    EXPECT_GE(told, 2) << b.label;
  }
}

TEST(DryRunTest, FailsAndMissesAsARealRunDoes) {
  // Each setup spoils a fresh sample board in one way, and `status` is the exit status expected of
  // both runs. The last three are not failures of the run: it ends with 0 and its report tells
  // what became of the user.
  struct {
    std::string label;
    std::function<void(const std::string&)> setup;
    int status;
  } cases[] = {
      {"an index file missing",
       [](const std::string& root) { ::unlink((root + "/" + kMainDir + "/PCBNDX.J").c_str()); }, 1},
      {"BEL.USE missing",
       [](const std::string& root) { ::unlink((root + "/" + kChangeList).c_str()); }, 1},
      {"a record outside USERS",
       [](const std::string& root) {
         sample::write_file(root + "/" + kMainDir + "/PCBNDX.J",
                            sample::index_entry(99, "JOHN DOE"));
       },
       0},
      {"a stale index entry naming another user",
       [](const std::string& root) {
         sample::write_file(root + "/" + kMainDir + "/PCBNDX.J",
                            sample::index_entry(7, "JOHN DOE"));
       },
       0},
      {"the user on a node",
       [](const std::string& root) {
         sample::write_file(root + "/" + kMainDir + "/USERNET.XXX",
                            sample::node_status_file(25, {{4, true, 'T', "SUSAN HOLT"}}));
       },
       0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    sample::write_sample_board(dir.path());
    c.setup(dir.path());
    const std::string cwd = dir.path() + "/" + kBelmarqDir;
    const std::vector<std::string> env = {"ORVANE_DRIVE_C=" + dir.path() + "/C"};
    const Files before = snapshot(dir.path());
    // The dry run goes first. As it leaves the board as it was, which the next check confirms, the
    // real run meets the same starting state and their outputs can be compared.
    ProcessRun dry = run_orvane(cwd, env, {"--dry-run", kArgs[0]});
    EXPECT_EQ(snapshot(dir.path()), before) << c.label;
    ProcessRun real = run_orvane(cwd, env, kArgs);
    EXPECT_EQ(dry.err, real.err) << c.label;
    EXPECT_EQ(dry.status, c.status) << c.label;
    EXPECT_EQ(real.status, c.status) << c.label;
    if (c.status == 0) {
      // The record outside USERS is skipped the same way; the others are told in advance.
      std::string expected = told_after(dry.out);
      // Here the closing line is added to the real report instead of being cut from the dry one.
      EXPECT_EQ(expected, real.out + "Dry run: nothing was written.\n") << c.label;
    } else {
      // A dry run that fails does not print the closing line, so the two outputs must agree as
      // they stand.
      EXPECT_EQ(dry.out, real.out) << c.label;
    }
    ::chmod((dir.path() + "/" + kUsersInf).c_str(), 0644);
  }
}

// A read-only board (a copy, a read-only bind mount): everything that only
// reads works, and a dry run says what a real run could not write.
TEST(DryRunTest, ModesThatOnlyReadWorkOnAReadOnlyBoard) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  const std::string cwd = dir.path() + "/" + kBelmarqDir;
  const std::vector<std::string> env = {"ORVANE_DRIVE_C=" + dir.path() + "/C"};
  // Every file of the board, the name index included (which only the board writes).
  std::vector<std::string> read_only = {kUsers, kUsersInf, kChangeList, "C/PCB/PCBOARD.DAT"};
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    read_only.push_back(std::string(kMainDir) + "/PCBNDX." + letter);
  for (const std::string& rel : read_only)
    ASSERT_EQ(::chmod((dir.path() + "/" + rel).c_str(), 0444), 0) << rel;
  const Files before = snapshot(dir.path());

  // The real run must stop before changing anything: the snapshot comparison at the end of the
  // test covers this run too.
  const ProcessRun real = run_orvane(cwd, env, {kArgs[0]});
  EXPECT_EQ(real.status, 1);
  EXPECT_EQ(real.out, kDatFailureText);

  // The same ending is expected for BEL.USE, USERS and USERS.INF, in that order, and the dry run
  // still ends with 0.
  const std::string denied =
      ": has no write permission bit (it is marked read-only); a run that "
      "writes could not open it\n";
  const ProcessRun dry = run_orvane(cwd, env, {"-n", kArgs[0]});
  EXPECT_EQ(dry.status, 0) << dry.out;
  // The 3 to apply and 2 left pending add up to the 5 pending that --check reports below.
  EXPECT_NE(dry.out.find("3 change(s) would be applied, 2 left pending.\n"), std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.err, "orvane: BEL.USE (" + cwd + "/BEL.USE)" + denied +
                         "orvane: C:\\PCB\\MAIN\\USERS (" + dir.path() + "/C/PCB/MAIN/USERS)" +
                         denied + "orvane: C:\\PCB\\MAIN\\USERS.INF (" + dir.path() +
                         "/C/PCB/MAIN/USERS.INF)" + denied +
                         "orvane: a change that would give or take the sysop's rights is left "
                         "pending; check it in Belmarq, and run with --allow-sysop-level to apply "
                         "it\n");

  const ProcessRun check = run_orvane(cwd, env, {"--check", kArgs[0]});
  // Status 3 is what --check gives for this board with changes still pending; the missing write
  // permission does not turn it into an error.
  EXPECT_EQ(check.status, 3) << check.out << check.err;
  EXPECT_NE(check.out.find("BEL.USE: 5 pending, 2 done, 0 invalid\n"), std::string::npos);
  const ProcessRun history = run_orvane(cwd, env, {"--history", kArgs[0]});
  EXPECT_EQ(history.status, 0);
  // Neither the refused real run nor the dry run has left a journal behind.
  EXPECT_EQ(history.out, "No run is journaled in " + on_disk(dir.path(), kJournal) + ".\n");
  EXPECT_EQ(snapshot(dir.path()), before);
  for (const std::string& rel : read_only)
    ::chmod((dir.path() + "/" + rel).c_str(), 0644);
}

}  // namespace
}  // namespace orvane::test
