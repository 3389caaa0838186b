// --format=json: one JSON object on standard output, for scripts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "messages.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

// Runs the orvane program as a separate process against a sample board in a temporary directory,
// and checks what it prints, its exit status and the files it leaves. Each test builds its own
// board, so runs within one test see each other's writes but tests do not. Most output goes
// through a helper that checks it is one line and parses it; a few checks compare the raw text,
// where escaping or exact bytes matter. Text runs serve as the reference: the JSON's lines, joined
// with newlines, must equal what the same command prints without the option.
const std::string kDat = "C:\\PCB\\PCBoard.DAT";

// A sample board of its own for each test, deleted with its directory. Drive C is mapped to the
// directory's C folder through the environment, so C:\PCB\NOSUCH.DAT becomes
// <dir>/C/PCB/NOSUCH.DAT on disk.
struct Board {
  TempDir dir;
  Board() { sample::write_sample_board(dir.path()); }
  std::string cwd() const { return dir.path() + "/" + kBelmarqDir; }
  std::vector<std::string> env() const { return {"ORVANE_DRIVE_C=" + dir.path() + "/C"}; }
  ProcessRun run(const std::vector<std::string>& args) const {
    return run_orvane(cwd(), env(), args);
  }
};

// The first newline must also be the last character, which rules out a second line or a missing
// line end. On empty output both sides of the comparison wrap to the same value and it passes, but
// the parse then throws, so the test still fails.
nlohmann::json parsed(const ProcessRun& outcome) {
  EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << "one line: " << outcome.out;
  return nlohmann::json::parse(outcome.out);
}

// The text run gets a board of its own, because a real run changes the files. On the JSON board
// the dry run comes first: that the real run after it still applies 3 shows the dry run used
// nothing up.
TEST(JsonFormatTest, ARunReportsItsCountsAndLinesAndWritesWhatATextRunWrites) {
  Board text_board;
  const ProcessRun text = text_board.run({kDat});
  Board board;
  const ProcessRun dry = board.run({"--format=json", "-n", kDat});
  EXPECT_EQ(dry.status, 0);
  const nlohmann::json d = parsed(dry);
  EXPECT_EQ(d["dry_run"], true);
  EXPECT_EQ(d["applied"], 3);
  EXPECT_EQ(d["left_pending"], 2);
  EXPECT_EQ(d["lines"].back(), "Dry run: nothing was written.");

  const ProcessRun real = board.run({"--format", "json", kDat});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(real.err, text.err);
  const nlohmann::json r = parsed(real);
  std::string lines;
  for (const auto& line : r["lines"])
    lines += line.get<std::string>() + "\n";
  EXPECT_EQ(lines, text.out) << "the lines are the text run's";
  // Comparing the whole object pins its set of keys, so a key added or dropped fails here. The
  // lines and changes are filled in from the object itself, as the checks before and after this
  // one cover their content.
  EXPECT_EQ(r, nlohmann::json({{"dry_run", false},
                               {"pending_met", true},
                               {"applied", 3},
                               {"left_pending", 2},
                               {"reapplied", 0},
                               {"stopped_early", false},
                               {"signal", 0},
                               {"lines", r["lines"]},
                               {"lines_dropped", 0},
                               {"changes", r["changes"]},
                               {"changes_dropped", 0},
                               {"error", nullptr},
                               {"exit_status", 0}}));
  // One entry per pending record met: where it landed, the levels, what
  // became of it and why.
  const auto entry = [](int block, const char* name, int record, nlohmann::json before, int after,
                        const char* result, const char* why) {
    // A record of 0 is given for a name with no USERS record and becomes null. The level before is
    // passed as JSON rather than as a number for the same reason: an unknown user has no level.
    return nlohmann::json(
        {{"block", block},
         {"name", name},
         {"users_record", record == 0 ? nlohmann::json(nullptr) : nlohmann::json(record)},
         {"level_before", before},
         {"level_after", after},
         {"result", result},
         {"why", why}});
  };
  // Entries follow the order of the list and agree with the counts above: three are applied, and
  // the two others, not found and sysop line, are the 2 left pending.
  EXPECT_EQ(r["changes"],
            nlohmann::json::array(
                {entry(2, "JOHN DOE", 12, 10, 30, "applied", ""),
                 entry(3, "ZED NOBODY", 0, nullptr, 20, "not_found",
                       "Record not found in PCBNDX File, Continuing with next user."),
                 entry(5, "2LIVE CREW", 8, 10, 20, "applied", ""),
                 entry(6, "SUSAN HOLT", 10, 30, 100, "applied", ""),
                 entry(7, "KAREN WOODS", 6, 20, 110, "sysop_line",
                       "Level 110 is the sysop level or above (PCBoard.DAT line 8), Continuing "
                       "with next user.")}));
  EXPECT_EQ(d["changes"][0]["result"], "would_apply");
  // Journal lines carry a time and a run id, so the journals of two boards differ even when the
  // runs did the same; every other file must match.
  EXPECT_EQ(difference(without_journal(snapshot(board.dir.path())),
                       without_journal(snapshot(text_board.dir.path()))),
            "");

  // A failure is in the object: its cause, then the board's own message.
  const ProcessRun failed = board.run({"--format=json", "C:\\PCB\\NOSUCH.DAT"});
  EXPECT_EQ(failed.status, 1);
  std::string board_text = kDatFailureText;
  // The last character of the constant is dropped because the error string ends without it.
  board_text.pop_back();
  // The newline between the cause and the board's message is escaped inside the JSON string, so
  // the output is still one line.
  EXPECT_EQ(parsed(failed)["error"], "C:\\PCB\\NOSUCH.DAT (" + board.dir.path() +
                                         "/C/PCB/NOSUCH.DAT): No such file or directory\n" +
                                         board_text);
  EXPECT_EQ(parsed(failed)["exit_status"], 1);
}

TEST(JsonFormatTest, CheckHistoryAndDrivesReportAsObjects) {
  Board board;
  // The check must come before the real run further down, which applies three of the five changes
  // counted as pending here.
  const ProcessRun check = board.run({"--format=json", "--check", kDat});
  EXPECT_EQ(check.status, 3);
  const nlohmann::json c = parsed(check);
  EXPECT_EQ(c["findings"], 2);
  EXPECT_EQ(c["kinds"][0], nlohmann::json({{"kind", "list_no_user"},
                                           {"finding", true},
                                           {"count", 1},
                                           {"lines",
                                            {"BEL.USE record 3: \"ZED NOBODY\" level 20: not found "
                                             "in PCBNDX.Z"}}}));
  EXPECT_EQ(c["files"].back(), "BEL.USE: 5 pending, 2 done, 0 invalid");
  // One entry per pending record: what a run does with it, and why.
  ASSERT_EQ(c["changes"].size(), 5u) << c["changes"].dump();
  EXPECT_EQ(c["changes"][0],
            nlohmann::json({{"block", 2},
                            {"name", "JOHN DOE"},
                            {"users_record", 12},
                            {"level_before", 10},
                            {"level_after", 30},
                            {"result", "applies"},
                            {"why",
                             "BEL.USE record 2: \"JOHN DOE\" level 30: a run sets USERS "
                             "record 12 (now level 10) and USERS.INF record 12"}}));
  // For a change that a run would not make, the result is the name of the finding's kind, the same
  // one as in kinds above, where a run's entry says not_found.
  EXPECT_EQ(c["changes"][1]["result"], "list_no_user");
  EXPECT_EQ(c["changes"][1]["level_before"], nullptr);
  EXPECT_EQ(c["changes_dropped"], 0);
  // Every line the text holds, in its order.
  const ProcessRun text_check = board.run({"--check", kDat});
  std::string lines;
  for (const auto& line : c["lines"])
    lines += line.get<std::string>() + "\n";
  EXPECT_EQ(lines, text_check.out);

  // Asked before any run, so the list of runs is empty; the checks above have added none. The raw
  // text is compared with a dump of the library's object, which sorts its keys, so the program
  // must print compact JSON with its keys in alphabetical order.
  const ProcessRun none = board.run({"--format=json", "--history"});
  EXPECT_EQ(none.out, nlohmann::json({{"error", nullptr},
                                      {"exit_status", 0},
                                      {"journal", on_disk(board.dir.path(), kJournal)},
                                      {"runs", nlohmann::json::array()},
                                      {"stray_line", 0},
                                      {"torn_line", 0}})
                              .dump() +
                          "\n");
  ASSERT_EQ(board.run({kDat}).status, 0);
  const nlohmann::json h = parsed(board.run({"--format=json", "--history", kDat}));
  ASSERT_EQ(h["runs"].size(), 1u);
  EXPECT_EQ(h["runs"][0]["applied"], 3);
  EXPECT_EQ(h["runs"][0]["kind"], "run");
  EXPECT_EQ(h["runs"][0]["ended"], true);
  EXPECT_EQ(h["runs"][0]["undone"], false);

  const ProcessRun drives = board.run({"--format=json", "--drives"});
  EXPECT_EQ(drives.status, 0);
  // In the raw string a double backslash is two characters, the JSON escape of one, so belmarq
  // reads back as C:\BELMARQ.
  EXPECT_EQ(drives.out,
            R"({"all_exist":true,"belmarq":"C:\\BELMARQ","drives":[{"dir":")" + board.dir.path() +
                R"(/C","dos_side":false,"exists":true,"letter":"C","origin":"ORVANE_DRIVE_C"}],)"
                R"("error":null,"exit_status":0})"
                "\n");
}

// Every exit prints one object with its status and cause, a refusal and
// another run at work included.
TEST(JsonFormatTest, EveryExitPrintsOneObject) {
  Board board;
  struct Row {
    const char* what;
    std::vector<std::string> args;
    // Sets up the state the row needs just before the program starts; left empty, nothing is done.
    std::function<void()> meanwhile;
    int status;
    std::string error;  // "" for null
  };
  // Lies outside the board's tree, so the mapping of drive C does not reach it.
  TempDir elsewhere;
  int held = -1;  // another run's lock on Belmarq's directory
  for (const Row& row :
       {Row{"another run at work",
            {"--format=json", kDat},
            [&] {
              // The lock belongs to this open descriptor, so the program, opening the directory
              // for itself, finds it held by another.
              held = ::open(board.cwd().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
              // Without waiting, so that a lock left over from an earlier row fails the check
              // instead of hanging the test. A failed ASSERT here leaves only the lambda.
              ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
            },
            75,
            "another run is working on " + board.cwd()},
        // A quiet run tells nothing of it on standard error; its object does.
        Row{"another run at work, quiet",
            {"--format=json", "-q", kDat},
            [&] {
              held = ::open(board.cwd().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
              ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
            },
            75,
            "another run is working on this directory"},
        Row{"Belmarq's directory on no drive",
            {"--format=json", "-C", elsewhere.path(), kDat},
            {},
            1,
            "Belmarq's directory " + elsewhere.path() +
                " is on no drive of the map; check --drives"}}) {
    SCOPED_TRACE(row.what);
    if (row.meanwhile) row.meanwhile();
    const ProcessRun outcome = board.run(row.args);
    // Closing releases the lock, which the next row needs in order to take its own; the reset to
    // -1 keeps a row without a lock from closing the descriptor again.
    if (held >= 0) ::close(held);
    held = -1;
    EXPECT_EQ(outcome.status, row.status);
    const nlohmann::json j = parsed(outcome);
    // An exit before any work has just these three keys, with no counts and no changes.
    EXPECT_EQ(j, nlohmann::json({{"exit_status", row.status},
                                 {"error", row.error},
                                 {"lines", nlohmann::json::array()}}));
  }
}

// --undo and --reapply report as a run does: an entry per change, and
// their console lines.
TEST(JsonFormatTest, UndoAndReapplyReportAnEntryPerChange) {
  Board board;
  // A real run first, so that there are three changes in the journal to undo.
  ASSERT_EQ(board.run({"--no-pause", kDat}).status, 0);
  const ProcessRun dry = board.run({"--format=json", "-n", "--undo", kDat});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const nlohmann::json d = parsed(dry);
  EXPECT_EQ(d["dry_run"], true);
  EXPECT_EQ(d["put_back"], 3);
  ASSERT_EQ(d["changes"].size(), 3u) << d;
  // The change the run applied last comes first: SUSAN HOLT went from 30 to 100, so undoing it
  // reads 100 -> 30.
  EXPECT_EQ(d["changes"][0],
            nlohmann::json({{"users_record", 10},
                            {"name", "SUSAN HOLT"},
                            {"result", "would_put_back"},
                            {"line", "SUSAN HOLT, USERS record 10, level 100 -> 30"}}));
  EXPECT_EQ(d["lines"].back(), "Dry run: nothing was written.");

  // The dry run must have left all three changes in place for this one to put back 3 again.
  const ProcessRun undo = board.run({"--format=json", "--undo", kDat});
  EXPECT_EQ(undo.status, 0) << undo.err;
  const nlohmann::json u = parsed(undo);
  EXPECT_EQ(u["put_back"], 3);
  EXPECT_EQ(u["left"], 0);
  EXPECT_EQ(u["error"], nullptr);
  for (const auto& change : u["changes"])
    EXPECT_EQ(change["result"], "put_back") << change;
  std::string lines;
  for (const auto& line : u["lines"])
    lines += line.get<std::string>() + "\n";
  EXPECT_NE(lines.find("Finished!, 3 change(s) put back, 0 left as they are.\n"), std::string::npos)
      << lines;

  const ProcessRun reapply = board.run({"--format=json", "--reapply", kDat});
  EXPECT_EQ(reapply.status, 0) << reapply.err;
  const nlohmann::json r = parsed(reapply);
  EXPECT_EQ(r["reapplied"], 0);
  // With nothing to reapply, changes is still there as an empty array, so a script can loop over
  // it without a test.
  EXPECT_EQ(r["changes"], nlohmann::json::array());
}

// A name is the board's bytes as code page 437 draws them, every control
// byte escaped: two accented names are told apart, and nothing in the
// output can drive a terminal.
TEST(JsonFormatTest, ANameIsItsCodePage437TextWithEveryControlByteEscaped) {
  Board board;
  // Replaces the sample list with a header and one record, so that the odd name is the only change
  // met.
  Bytes list = sample::change_list_header();
  const Bytes odd = sample::change_record(0, 20, "\x8E\xFF\x80 \"Q\\\x1B[2J\x7F", 0);
  list.insert(list.end(), odd.begin(), odd.end());
  sample::write_file(board.dir.path() + "/" + kChangeList, list);
  const ProcessRun run = board.run({"--format=json", "-n", kDat});
  EXPECT_EQ(run.status, 0) << run.err;
  // Printable ASCII and the line end are all that may appear, which also rules out raw UTF-8 bytes
  // and DEL (0x7F).
  for (const char c : run.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte);
  }
  const nlohmann::json j = parsed(run);
  ASSERT_EQ(j["changes"].size(), 1u);
  // Parsing undoes the escapes, so this checks the text itself: 0x8E, 0xFF and 0x80 become U+00C4,
  // U+00A0 and U+00C7, while ESC and DEL keep their values.
  EXPECT_EQ(j["changes"][0]["name"], "\u00C4\u00A0\u00C7 \"Q\\\x1B[2J\x7F");
  EXPECT_EQ(j["changes"][0]["users_record"], nullptr);
  EXPECT_NE(run.out.find(R"("name":"\u00c4\u00a0\u00c7 \"Q\\\u001b[2J\u007f")"), std::string::npos)
      << run.out;
}

TEST(JsonFormatTest, AnUnknownFormatIsRefused) {
  Board board;
  // Taken with the journal included, as a refused command must not leave even a line there.
  const Files before = snapshot(board.dir.path());
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--format=xml", kDat},
       "orvane: invalid argument 'xml' for '--format'; valid arguments are 'text' and 'json'\n"
       "Try 'orvane --help' for more information.\n"},
  };
  for (const auto& c : cases) {
    const ProcessRun outcome = board.run(c.args);
    EXPECT_EQ(outcome.status, 2) << c.args[0];
    // The option that would ask for JSON is itself the one refused, so the message goes to
    // standard error as text and no object is printed.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
  EXPECT_EQ(difference(snapshot(board.dir.path()), before), "");
}

}  // namespace
}  // namespace orvane::test
