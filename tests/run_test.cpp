// The command line, and the run as a whole, in this process.
#include <csignal>

#include <gtest/gtest.h>

#include "fault_host.h"
#include "messages.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

const std::string& kDatFailure = kDatFailureText;
const std::string kUsageHint = "Usage: orvane [OPTION]... PCBOARD.DAT (try 'orvane --help')\n";

TEST(CommandLineTest, OptionsBeforeOrAfterThePath) {
  TempDir board;
  sample::write_sample_board(board.path());
  TestHost host = board_host(board.path());
  const Files before = snapshot(board.path());

  InProcessRun help = run_in_process(host, {"C:\\PCB\\PCBOARD.DAT", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: orvane [OPTION]... PCBOARD.DAT\n", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(run_in_process(host, {"-h"}).out, help.out);

  for (const char* flag : {"-V", "--version"}) {
    InProcessRun version = run_in_process(host, {flag, "C:\\PCB\\PCBOARD.DAT"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out,
              "orvane 1.0.0\n"
              "Copyright (C) 2026 The orvane developers\n"
              "License MIT: <https://opensource.org/license/mit>.\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.\n");
  }

  InProcessRun unknown = run_in_process(host, {"C:\\PCB\\PCBOARD.DAT", "--frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "orvane: unrecognized option '--frobnicate'\nTry 'orvane --help' for more "
            "information.\n");

  InProcessRun none = run_in_process(host, {});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, kDatFailure);
  EXPECT_EQ(none.err, kUsageHint);

  // After "--" a path may start with "-".
  InProcessRun dashed = run_in_process(host, {"--", "-V"});
  EXPECT_EQ(dashed.status, 1);
  EXPECT_EQ(dashed.out, kDatFailure);
  EXPECT_EQ(dashed.err, "orvane: -V (" + host.cwd + "/-V): No such file or directory\n");

  EXPECT_EQ(snapshot(board.path()), before) << "none of these touches the board";

  // Only the first path counts; the ones after it are ignored.
  InProcessRun extra = run_in_process(host, {"C:\\PCB\\PCBOARD.DAT", "C:\\NONE.DAT", "more"});
  EXPECT_EQ(extra.status, 0);
  EXPECT_NE(extra.out.find("Changing JOHN DOE .........Complete!\n"), std::string::npos)
      << extra.out;
}

TEST(RunTest, PausesAfterEachSkippedChangeOnlyOnATerminal) {
  TempDir board;
  sample::write_sample_board(board.path());
  Bytes list = sample::change_list_header();
  for (const Bytes& r :
       {sample::change_record(0, 20, "ZED NOBODY", 0), sample::change_record(0, 20, "", 0),
        sample::change_record(0, 20, "JOHN DOE", 0)}) {
    list.insert(list.end(), r.begin(), r.end());
  }
  sample::write_file(board.path() + "/" + kChangeList, list);
  TestHost host = board_host(board.path());
  host.terminal = true;
  InProcessRun result = run_in_process(host, {"C:\\PCB\\PCBOARD.DAT"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(host.pauses, (std::vector<unsigned>{2000, 2000}));
}

// --undo and --reapply asked to stop (TERM, INT, HUP) while they plan write
// nothing, and end by the signal, as a run does.
TEST(RunTest, AStopSignalEndsAnUndoOrAReapplyBeforeItWrites) {
  for (const char* mode : {"--undo", "--reapply=20261222-110512-4821"}) {
    TempDir board;
    sample::write_sample_board(board.path());
    TestHost host = board_host(board.path());
    ASSERT_EQ(run_in_process(host, {"C:\\PCB\\PCBoard.DAT"}).status, 0);
    const std::string users = board.path() + "/C/PCB/MAIN/USERS";
    const Bytes after_run = read_file(users);
    const Bytes journal = read_file(on_disk(board.path(), kJournal));
    ASSERT_FALSE(journal.empty());
    host.stop = SIGTERM;
    host.err_text.clear();
    const InProcessRun stopped = run_in_process(host, {mode, "C:\\PCB\\PCBoard.DAT"});
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << mode;
    EXPECT_EQ(stopped.err, "orvane: stopped by SIGTERM before anything was written\n") << mode;
    EXPECT_EQ(read_file(users), after_run) << mode;
    EXPECT_EQ(read_file(on_disk(board.path(), kJournal)), journal) << mode;
  }
}

// The user files of the board at `root` hold every byte they held before
// the run (`untouched`), save the dirty flag each write set in `records`.
void expect_as_before_save_dirty_flags(const std::string& root, const Files& untouched,
                                       std::initializer_list<std::size_t> records) {
  Files now = snapshot(root);
  for (const std::size_t record : records)
    now.at(kUsers)[(record - 1) * 400 + 100] = untouched.at(kUsers)[(record - 1) * 400 + 100];
  EXPECT_EQ(now.at(kUsers), untouched.at(kUsers));
  EXPECT_EQ(now.at(kUsersInf), untouched.at(kUsersInf));
}

// --undo of the board at `root`, stopped by SIGTERM as its first batch (of
// `first` changes at most) makes USERS durable, then run again, a minute
// later each, one change a batch.
struct StoppedUndo {
  InProcessRun stopped;
  InProcessRun again;
};
StoppedUndo undo_stopped_then_again(TestHost& host, const std::string& root, BatchLimits first) {
  const std::string users = root + "/" + kUsers;
  host.clock += 60;  // a run id of its own
  FaultHost faults(host);
  faults.meanwhile = [&](const OpRecord& op) {
    if (op.op == Op::kSync && op.path == users) host.stop = SIGTERM;
  };
  StoppedUndo undo;
  undo.stopped = run_in_process(host, {"--undo", "C:\\PCB\\PCBoard.DAT"}, &faults, first);
  host.stop = 0;
  host.clock += 60;
  undo.again = run_in_process(host, {"--undo", "C:\\PCB\\PCBoard.DAT"}, nullptr, {1, 0});
  return undo;
}

// An undo goes in batches of the run's bound; a signal between two stops
// it there: what it put back stands, the run stays not undone, and --undo
// again puts back the rest.
TEST(RunTest, AnUndoInBatchesStopsBetweenThemAndIsFinishedByTheNext) {
  TempDir board;
  sample::write_sample_board(board.path());
  const Files untouched = snapshot(board.path());
  TestHost host = board_host(board.path());
  ASSERT_EQ(run_in_process(host, {"C:\\PCB\\PCBoard.DAT"}).status, 0);
  const auto [stopped, again] = undo_stopped_then_again(host, board.path(), {1, 0});
  EXPECT_EQ(stopped.status, 128 + SIGTERM);
  EXPECT_EQ(stopped.out,
            "Undoing run 20261222-110512-4821 of 2026-12-22T11:05:12Z, 3 change(s).\n"
            "Putting back SUSAN HOLT, USERS record 10, level 100 -> 30 ..Complete!\n");
  EXPECT_EQ(stopped.err,
            "orvane: stopped by SIGTERM; what it put back stands, and --undo again puts back the "
            "rest\n");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "Undoing run 20261222-110512-4821 of 2026-12-22T11:05:12Z, 3 change(s).\n"
            "Nothing to put back for SUSAN HOLT, USERS record 10: it holds what it held before "
            "the run.\n"
            "Putting back 2LIVE CREW, USERS record 8, level 20 -> 10 ..Complete!\n"
            "Putting back JOHN DOE, USERS record 12, level 30 -> 10 ..Complete!\n"
            "Finished!, 2 change(s) put back, 0 left as they are, 1 with nothing to put back.\n");
  expect_as_before_save_dirty_flags(board.path(), untouched, {8, 10, 12});
}

// A user the run changed twice, put back whole by an undo stopped after
// its first batch: the next undo finds him as before the run, at both of
// his changes, and counts nothing left.
TEST(RunTest, AnUndoFinishedAfterAStopCountsWhatIsBackAsPutBackEarlier) {
  TempDir board;
  write_board(board.path(),
              {{1, 8, "2LIVE CREW", 20}, {2, 12, "JOHN DOE", 30}, {3, 12, "JOHN DOE", 40}});
  const Files untouched = snapshot(board.path());
  TestHost host = board_host(board.path());
  ASSERT_EQ(run_in_process(host, {"C:\\PCB\\PCBoard.DAT"}).status, 0);
  // Batches of two, from the last change: both of JOHN DOE's, then 2LIVE CREW.
  const auto [stopped, again] = undo_stopped_then_again(host, board.path(), {2, 0});
  EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
  EXPECT_EQ(stopped.out,
            "Undoing run 20261222-110512-4821 of 2026-12-22T11:05:12Z, 3 change(s).\n"
            "Putting back JOHN DOE, USERS record 12, level 40 -> 30 ..Complete!\n"
            "Putting back JOHN DOE, USERS record 12, level 30 -> 10 ..Complete!\n");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "Undoing run 20261222-110512-4821 of 2026-12-22T11:05:12Z, 3 change(s).\n"
            "Nothing to put back for JOHN DOE, USERS record 12: undo 20261222-110612-4821, cut "
            "short, put it back already.\n"
            "Nothing to put back for JOHN DOE, USERS record 12: it holds what it held before the "
            "run.\n"
            "Putting back 2LIVE CREW, USERS record 8, level 20 -> 10 ..Complete!\n"
            "Finished!, 1 change(s) put back, 0 left as they are, 2 with nothing to put back.\n");
  expect_as_before_save_dirty_flags(board.path(), untouched, {8, 12});
}

}  // namespace
}  // namespace orvane::test
