// No fault, crash or torn write loses a change, applies one to the wrong
// user, or touches a byte the run had no business touching; the next run
// always finishes the job. Runs of one batch and of several are swept alike.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <iostream>
#include <random>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "board/change_record.h"
#include "board/user_files.h"
#include "crash_states.h"
#include "driver/run_driver.h"
#include "fault_host.h"
#include "journal/journal_place.h"
#include "journal_check.h"
#include "memory_host.h"
#include "messages.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

// The mount table tells only whether a drive's directory is mounted where
// the journal lies: a run that cannot read it goes on without, and says
// so (a short read is read on). True when `op` was its read.
bool went_on_without_mount_table(const OpRecord& op, bool short_transfer, const InProcessRun& run,
                                 const std::string& label) {
  if (op.path != "/proc/self/mountinfo") return false;
  EXPECT_EQ(run.status, 0) << label;
  EXPECT_EQ(run.err.find("a drive's directory mounted at a second place is not looked for") !=
                std::string::npos,
            !short_transfer)
      << label << run.err;
  return true;
}

const std::vector<std::string> kArgs = {"C:\\PCB\\PCBoard.DAT"};

std::string final_name(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// What the run must say when `op` fails on the board at `root`.
std::string failure_message(const OpRecord& op, const std::string& root) {
  const std::string name = final_name(op.path);
  if (op.op == Op::kOpen) {
    if (name == "PCBOARD.DAT") {
      return kDatFailureText;
    }
    if (name == "BEL.USE") {
      return "Error in opening the BEL.USE file.\nEnsure Orvane is running from the \n"
             "default Belmarq Directory.\n";
    }
    if (name == "USERS") return "Could not locate USERS file, Ending Orvane Session\n";
    if (name == "USERS.INF") return "Error in opening the USERS.INF file. Exiting Orvane.\n";
    if (name == "USERNET.XXX")
      return "Could not open the node status file, Ending Orvane Session\n";
    if (name == kJournalFileName) return "\nError opening " + on_disk(root, kJournal) + ": ";
    if (name == "PCBOARD.SYS")
      return "Could not open C:\\PCB\\PCBOARD.SYS, Ending Orvane Session\n";
    return "Could not locate INDEX file, Ending Orvane Session\n";
  }
  const char* verb = op.op == Op::kWrite ? "writing" : op.op == Op::kSync ? "syncing" : "reading";
  const std::string label = name == "PCBOARD.DAT"      ? "PCBoard.DAT"
                            : name == kJournalFileName ? on_disk(root, kJournal)
                                                       : name;
  return std::string("\nError ") + verb + " " + label + ": ";
}

bool is_status_write(const OpRecord& op) {
  return op.op == Op::kWrite && final_name(op.path) == "BEL.USE" &&
         op.offset % kChangeRecordSize == 0 && op.data.size() == 2;
}

bool is_list_sync(const OpRecord& op) {
  return op.op == Op::kSync && final_name(op.path) == "BEL.USE";
}

// A read of one change record, right before its status is written.
bool is_status_check(const OpRecord& op) {
  return op.op == Op::kRead && final_name(op.path) == "BEL.USE" &&
         op.offset % kChangeRecordSize == 0 && op.length == kChangeRecordSize;
}

// The op number (from 1) after which block k of BEL.USE stays done: the last
// of the status writes of its batch, which are made one after the other,
// each right after a read of its record, with a sync of the list between
// those of changes that a later change of the batch changes again and the
// others. A failure among them puts every mark of the batch back.
std::size_t done_after(const std::vector<OpRecord>& log, std::uint16_t block) {
  auto in_phase = [&](std::size_t i) {
    return i < log.size() && (is_status_write(log[i]) || is_status_check(log[i]));
  };
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (!is_status_write(log[i]) || log[i].offset != block * kChangeRecordSize) continue;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < log.size(); ++j) {
      if (is_status_write(log[j])) {
        last = j;
      } else if (!in_phase(j) && !(is_list_sync(log[j]) && in_phase(j + 1))) {
        break;
      }
    }
    return last + 1;
  }
  return SIZE_MAX;
}

// True when op i (from 0) lies in a batch's commit: from the sync of USERS
// that opens it to its last status write, every op between being a sync or
// a read or write of the list.
bool in_commit(const std::vector<OpRecord>& log, std::size_t i) {
  auto commit_op = [&](std::size_t j) {
    const std::string name = final_name(log[j].path);
    return log[j].op == Op::kSync ||
           (name == "BEL.USE" && (log[j].op == Op::kRead || log[j].op == Op::kWrite));
  };
  std::size_t start = i + 1;
  for (std::size_t j = i + 1; j-- > 0;) {
    if (!commit_op(j)) break;
    if (log[j].op == Op::kSync && final_name(log[j].path) == "USERS") start = j;
  }
  if (start > i) return false;
  for (std::size_t j = i; j < log.size() && commit_op(j); ++j) {
    if (is_status_write(log[j])) return true;
  }
  return false;
}

// Whether op i is a read of a user file while a batch's fields are written
// (on a networked board each change's fields are read again under the
// record's lock, right before they are written): after the batch's
// journal lines are synced, among its field writes. A failure there
// abandons the batch, as a failed write does.
bool in_field_writes(const std::vector<OpRecord>& log, std::size_t i) {
  auto user_file = [&](std::size_t j) {
    const std::string name = final_name(log[j].path);
    return name == "USERS" || name == "USERS.INF";
  };
  if (log[i].op != Op::kRead || !user_file(i)) return false;
  for (std::size_t j = i; j-- > 0;) {
    if (log[j].op == Op::kSync && final_name(log[j].path) == kJournalFileName) return true;
    if (user_file(j) && (log[j].op == Op::kRead || log[j].op == Op::kWrite)) continue;
    return false;
  }
  return false;
}

// The op number (from 1) after which the change of block k stands planned
// in its batch: its last check, the read of its USERS.INF record, or the
// node status file's ops right after it (read for a batch's first change).
// Changes of one user are checked in list order.
std::size_t planned_at(const std::vector<OpRecord>& log, const std::vector<Pending>& pending,
                       std::uint16_t block) {
  std::uint16_t record = 0;
  std::size_t nth = 0;
  for (const Pending& p : pending) {
    if (p.block == block) record = p.record;
  }
  for (const Pending& p : pending) {
    if (p.block < block && p.record == record) ++nth;
  }
  for (std::size_t i = 0; i < log.size(); ++i) {
    const OpRecord& op = log[i];
    if (op.op == Op::kRead && final_name(op.path) == "USERS.INF" &&
        op.offset == kSampleInfFirst + (record - 1) * kSampleInfRecordSize &&
        !in_field_writes(log, i) && nth-- == 0) {
      // Who is on is read next, as a part of the plan.
      while (i + 1 < log.size() && (final_name(log[i + 1].path) == "USERNET.XXX" ||
                                    final_name(log[i + 1].path) == "PCBOARD.SYS"))
        ++i;
      return i + 1;
    }
  }
  return SIZE_MAX;
}

struct Sweep {
  std::string label;
  std::vector<Pending> pending;
  BatchLimits limits;
  bool as_root = false;  // started as root, switched to nobody: root makes the journal's place
};

const Sweep kSweeps[] = {
    {"three changes in one batch", kPending, {4096, 0}},
    {"three changes as root, switched to nobody", kPending, {4096, 0}, true},
    {"eight changes in one batch, two users twice", kSeveral, {4096, 0}},
    {"eight changes in batches of three", kSeveral, {3, 0}},
    {"eight changes one by one", kSeveral, {1, 0}},
};

TestHost sweep_host(const std::string& root, const Sweep& sweep) {
  TestHost host = board_host(root);
  if (sweep.as_root) host.uid = 0;
  return host;
}

std::vector<std::string> sweep_args(const Sweep& sweep) {
  std::vector<std::string> args = kArgs;
  if (sweep.as_root) args.insert(args.begin(), "--user=nobody");
  return args;
}

void PrintTo(const Sweep& sweep, std::ostream* os) {
  *os << sweep.label;
}

std::string row_name(const ::testing::TestParamInfo<Sweep>& info) {
  std::string name;
  bool upper = true;
  for (const char c : info.param.label) {
    const bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (word) name += upper ? static_cast<char>(std::toupper(c)) : c;
    upper = !word;
  }
  return name;
}

// The crash sweeps check thousands of states a row: each row runs in
// parts, side by side, each part every kParts-th state.
constexpr int kParts = 4;
using SweepPart = std::tuple<Sweep, int>;

void PrintTo(const SweepPart& part, std::ostream* os) {
  *os << std::get<0>(part).label << ", part " << std::get<1>(part) + 1 << " of " << kParts;
}

std::string part_name(const ::testing::TestParamInfo<SweepPart>& info) {
  return row_name({std::get<0>(info.param), info.index}) + "Part" +
         std::to_string(std::get<1>(info.param) + 1);
}

// The states of `states` that part `part` checks; they point into `states`.
std::vector<const Files*> states_of_part(const std::set<Files>& states, int part) {
  std::vector<const Files*> mine;
  int i = 0;
  for (const Files& state : states)
    if (i++ % kParts == part) mine.push_back(&state);
  return mine;
}

// A row each, so that the rows run side by side.
class FaultSweepTest : public ::testing::TestWithParam<Sweep> {};

TEST_P(FaultSweepTest, EveryFileOperationFailsOneAtATime) {
  {
    const Sweep& sweep = GetParam();
    Files initial, final;
    std::vector<OpRecord> log;
    {
      TempDir dir;
      write_board(dir.path(), sweep.pending);
      initial = snapshot(dir.path());
      TestHost host = sweep_host(dir.path(), sweep);
      FaultHost faults(host);
      InProcessRun clean = run_in_process(host, sweep_args(sweep), &faults, sweep.limits);
      ASSERT_EQ(clean.status, 0) << clean.out;
      final = snapshot(dir.path());
      log = faults.log();
    }
    std::size_t failed = 0;
    for (bool short_transfer : {false, true}) {
      for (std::size_t n = 1; n <= log.size(); ++n) {
        const OpRecord& op = log[n - 1];
        if (short_transfer && op.op != Op::kRead && op.op != Op::kWrite) continue;
        const std::string label = sweep.label + ": " + (short_transfer ? "short " : "") +
                                  op_name(op.op) + " #" + std::to_string(n) + " of " +
                                  final_name(op.path);
        TempDir dir;
        write_board(dir.path(), sweep.pending);
        TestHost host = sweep_host(dir.path(), sweep);
        FaultHost faults(host);
        faults.fail_at(n, short_transfer);
        InProcessRun run = run_in_process(host, sweep_args(sweep), &faults, sweep.limits);
        ++failed;
        if (went_on_without_mount_table(op, short_transfer, run, label)) continue;

        EXPECT_EQ(run.status, 1) << label;
        if (op.op == Op::kMakeDir) {
          // The journal has no place: the run ends before it reads the board.
          EXPECT_EQ(run.out, "") << label;
          EXPECT_EQ(run.err.rfind("orvane: cannot make the journal's directory ", 0), 0u)
              << label << run.err;
          EXPECT_TRUE(run.err.ends_with(": No space left on device\n")) << label << run.err;
          EXPECT_EQ(difference(snapshot(dir.path()), initial), "") << label;
          continue;
        }
        const std::string message = failure_message(op, dir.path());
        const std::size_t at = run.out.rfind(message);
        EXPECT_NE(at, std::string::npos) << label << "\n" << run.out;
        if (op.op != Op::kOpen && at != std::string::npos) {
          EXPECT_EQ(run.out.substr(run.out.size() - 20), ", Exiting Orvane...\n") << label;
          EXPECT_EQ(run.out.find('\n', at + message.size()), run.out.size() - 1) << label;
        }
        Files after = snapshot(dir.path());
        EXPECT_EQ(difference(masked(without_journal(after), sweep.pending),
                             masked(initial, sweep.pending)),
                  "")
            << label << ": a byte outside the named fields";
        EXPECT_EQ(unjournaled_byte(initial, after, read_file(on_disk(dir.path(), kJournal))), "")
            << label;
        for (const Pending& p : sweep.pending) {
          const Bytes& list = after.at(kChangeList);
          const bool done = list[p.block * kChangeRecordSize] == 1;
          // A failed open or read while a batch is built, not in its own
          // writes, commits the batch so far before the run ends; the
          // journal is the batch's own.
          const bool built_batch_lands =
              (op.op == Op::kOpen || op.op == Op::kRead || op.op == Op::kSize) &&
              final_name(op.path) != kJournalFileName && !in_commit(log, n - 1) &&
              !in_field_writes(log, n - 1) && planned_at(log, sweep.pending, p.block) < n;
          const bool expect_done =
              p.record != 0 && (done_after(log, p.block) < n || built_batch_lands);
          EXPECT_EQ(done, expect_done) << label << ": block " << p.block;
          if (!expect_done) {
            EXPECT_TRUE(std::equal(list.begin() + p.block * kChangeRecordSize,
                                   list.begin() + p.block * kChangeRecordSize + kChangeRecordSize,
                                   initial.at(kChangeList).begin() + p.block * kChangeRecordSize))
                << label << ": block " << p.block << " must stay as read";
          }
        }

        EXPECT_EQ(order_broken(after, sweep.pending), "") << label;

        TestHost again = sweep_host(dir.path(), sweep);
        again.made_for = host.made_for;  // whom the directories made are for
        EXPECT_EQ(run_in_process(again, sweep_args(sweep)).status, 0) << label;
        EXPECT_EQ(difference(without_journal(snapshot(dir.path())), without_journal(final)), "")
            << label << ": the next run finishes the job";
      }
    }
    std::cout << "[ reliability ] " << sweep.label << ": failed " << failed
              << " file operations one at a time, of " << log.size() << " in a fault-free run\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, FaultSweepTest, ::testing::ValuesIn(kSweeps), row_name);

// --check reads and never writes; a read that fails ends it with the run's
// message, never with a report that could say nothing is wrong.
TEST(ReliabilityTest, EveryReadOfACheckFailsOneAtATime) {
  const std::vector<std::string> args = {"--check", kArgs[0]};
  // Changes a run applies: a board the check finds nothing wrong with.
  const std::vector<Pending> kSound = {{1, 12, "JOHN DOE", 30}, {2, 8, "2LIVE CREW", 20}};
  std::vector<OpRecord> log;
  Files initial;
  {
    TempDir dir;
    write_board(dir.path(), kSound);
    initial = snapshot(dir.path());
    TestHost host = board_host(dir.path());
    FaultHost faults(host);
    InProcessRun clean = run_in_process(host, args, &faults);
    ASSERT_EQ(clean.status, 0) << clean.out;
    ASSERT_NE(clean.out.find("\nNothing is wrong.\n"), std::string::npos) << clean.out;
    log = faults.log();
    EXPECT_EQ(difference(snapshot(dir.path()), initial), "");
  }
  for (const OpRecord& op : log) {
    EXPECT_TRUE(op.op == Op::kOpen || op.op == Op::kRead || op.op == Op::kSize)
        << op_name(op.op) << " of " << op.path;
  }
  for (bool short_transfer : {false, true}) {
    for (std::size_t n = 1; n <= log.size(); ++n) {
      const OpRecord& op = log[n - 1];
      if (short_transfer && op.op != Op::kRead) continue;
      const std::string label = std::string("--check: ") + (short_transfer ? "short " : "") +
                                op_name(op.op) + " #" + std::to_string(n) + " of " +
                                final_name(op.path);
      TempDir dir;
      write_board(dir.path(), kSound);
      TestHost host = board_host(dir.path());
      FaultHost faults(host);
      faults.fail_at(n, short_transfer);
      InProcessRun run = run_in_process(host, args, &faults);
      if (went_on_without_mount_table(op, short_transfer, run, label)) continue;
      EXPECT_EQ(run.status, 1) << label;
      const std::string message = failure_message(op, dir.path());
      const std::size_t at = run.out.rfind(message);
      ASSERT_NE(at, std::string::npos) << label << "\n" << run.out;
      EXPECT_EQ(run.out.find("Nothing is wrong"), std::string::npos) << label;
      EXPECT_EQ(run.out.find("finding(s)"), std::string::npos) << label;
      if (op.op != Op::kOpen) {
        EXPECT_EQ(run.out.substr(run.out.size() - 20), ", Exiting Orvane...\n") << label;
      }
      EXPECT_EQ(difference(snapshot(dir.path()), initial), "") << label;
    }
  }
  std::cout << "[ reliability ] --check: failed each of " << log.size()
            << " file operations one at a time\n";
}

// The board in memory: drive C: is /C, the current directory Belmarq's;
// `as_root`, the run starts as root.
MemoryHost memory_board(const Files& files, bool as_root = false) {
  MemoryHost host;
  if (as_root) {
    host.uid = 0;
    host.vars["STATE_DIRECTORY"] = "/state/orvane";
    // Made for nobody before anything was written, so in every crash state.
    host.made_for["/state/orvane/C-BELMARQ"] = Account{65534, 65534};
  }
  for (const auto& [rel, bytes] : files)
    host.files["/" + memory_rel(rel)] = bytes;
  host.vars["ORVANE_DRIVE_C"] = "/C";
  host.vars["XDG_STATE_HOME"] = "/state";
  host.cwd = std::string("/") + kBelmarqDir;
  return host;
}

Files files_of(const MemoryHost& host) {
  Files files;
  for (const auto& [path, bytes] : host.files)
    files[memory_key(path.substr(1))] = bytes;
  return files;
}

int run_in_memory(Host& host, const BatchLimits& limits, bool as_root = false) {
  const char* argv[] = {"orvane", "--user=nobody", kArgs[0].c_str()};
  return as_root ? run_main(3, argv, host, limits) : run_main(2, argv + 1, host, limits);
}

// Every state of the files a power loss can leave: everything synced
// survives; of the writes since a file's last sync any subset survives
// (every subset of up to 10 writes, else a fixed sample of them); the write
// in flight may be torn.
class CrashPointTest : public ::testing::TestWithParam<SweepPart> {};

TEST_P(CrashPointTest, EveryCrashPointLeavesAStateTheNextRunFinishes) {
  {
    const auto& [sweep, part] = GetParam();
    Files initial;
    {
      TempDir dir;
      write_board(dir.path(), sweep.pending);
      initial = snapshot(dir.path());
    }
    MemoryHost clean = memory_board(initial, sweep.as_root);
    FaultHost faults(clean);
    ASSERT_EQ(run_in_memory(faults, sweep.limits, sweep.as_root), 0) << clean.out_text;
    if (sweep.as_root) {
      EXPECT_EQ(clean.became.size(), 1u) << sweep.label;
      EXPECT_EQ(clean.made_for.at("/state/orvane/C-BELMARQ").uid, 65534u) << sweep.label;
    }
    const Files final = files_of(clean);

    const CrashStates crashes = crash_states(initial, faults.log());
    const std::vector<const Files*> states = states_of_part(crashes.states, part);
    for (const Files* each : states) {
      const Files& state = *each;
      // A change marked done stands beside its own record number and a
      // sound journal line, and both user files hold it, or a later change
      // of the same user.
      const Bytes& list = state.at(kChangeList);
      const auto journal_file = state.find(kJournal);
      const std::string journal =
          journal_file == state.end() ? "" : normalized_journal(journal_file->second, "");
      for (const Pending& p : sweep.pending) {
        if (list[p.block * kChangeRecordSize] == 0 && list[p.block * kChangeRecordSize + 1] == 0)
          continue;
        ASSERT_NE(p.record, 0) << sweep.label << ": block " << p.block << " done";
        EXPECT_NE(journal.find("\tchange\tblock=" + std::to_string(p.block) + "\t"),
                  std::string::npos)
            << sweep.label << ": block " << p.block << " done without its journal line";
        EXPECT_EQ(list[p.block * kChangeRecordSize + kChangeRecordNumberOffset] |
                      list[p.block * kChangeRecordSize + kChangeRecordNumberOffset + 1] << 8,
                  p.record)
            << sweep.label << ": block " << p.block << " done beside a stale record number";
        std::set<std::uint8_t> levels;
        for (const Pending& q : sweep.pending) {
          if (q.record == p.record && q.block >= p.block) levels.insert(q.security);
        }
        const Bytes& users = state.at(kUsers);
        const std::size_t base = (p.record - 1) * kUsersRecordSize;
        const std::size_t inf = kSampleInfFirst + (p.record - 1) * kSampleInfRecordSize;
        const Bytes name = padded(p.name);
        EXPECT_TRUE(std::equal(name.begin(), name.end(), users.begin() + base))
            << sweep.label << ": block " << p.block << " done before its USERS name";
        EXPECT_EQ(users[base + kUsersFlagsOffset], final.at(kUsers)[base + kUsersFlagsOffset])
            << sweep.label << p.block;
        EXPECT_TRUE(levels.count(users[base + kUsersSecurityOffset]))
            << sweep.label << ": block " << p.block;
        EXPECT_EQ(users[base + kUsersLastConferenceOffset] |
                      users[base + kUsersLastConferenceWideOffset] |
                      users[base + kUsersLastConferenceWideOffset + 1],
                  0)
            << sweep.label << ": block " << p.block;
        EXPECT_TRUE(std::equal(name.begin(), name.end(), state.at(kUsersInf).begin() + inf))
            << sweep.label << ": block " << p.block << " done before its USERS.INF name";
      }

      EXPECT_EQ(order_broken(state, sweep.pending), "") << sweep.label;
      EXPECT_EQ(unjournaled_byte(initial, state,
                                 journal_file == state.end() ? Bytes() : journal_file->second),
                "")
          << sweep.label;

      MemoryHost host = memory_board(state, sweep.as_root);
      EXPECT_EQ(run_in_memory(host, sweep.limits, sweep.as_root), 0) << host.out_text;
      EXPECT_EQ(difference(without_journal(files_of(host)), without_journal(final)), "")
          << sweep.label << ": a crash state the next run did not finish";
    }
    std::cout << "[ reliability ] " << sweep.label << ", part " << part + 1 << ": checked "
              << states.size() << " of " << crashes.states.size() << " distinct crash states (of "
              << crashes.built << " built) from " << crashes.events << " writes and syncs\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, CrashPointTest,
                         ::testing::Combine(::testing::ValuesIn(kSweeps),
                                            ::testing::Range(0, kParts)),
                         part_name);

// The user files, bit 0 of each USERS record's byte 100 aside: an undo
// leaves it set, so that a node holding the record reads it again.
Files user_files_less_dirty_bit(const Files& files) {
  Files user = {{kUsers, files.at(kUsers)}, {kUsersInf, files.at(kUsersInf)}};
  for (std::size_t at = kUsersFlagsOffset; at < user[kUsers].size(); at += kUsersRecordSize)
    user[kUsers][at] &= 0xFE;
  return user;
}

int run_in_memory(MemoryHost& host, std::vector<std::string> args, int minute) {
  host.clock += 60 * minute;  // each run its own id
  std::vector<const char*> argv = {"orvane"};
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  return run_main(static_cast<int>(argv.size()), argv.data(), host, {4096, 0});
}

// Whatever a crash left of a run, or of an undo of it, --undo puts every
// byte of both user files back as it was before the run.
// The rows run by an account: as root the crash states are those of the
// row before, undone alike.
std::vector<Sweep> sweeps_by_an_account() {
  std::vector<Sweep> rows;
  for (const Sweep& sweep : kSweeps)
    if (!sweep.as_root) rows.push_back(sweep);
  return rows;
}

// Runs of the same changes in other batches end alike, and so do their
// undos: the first row of those changes undoes its end alone.
bool first_of_its_changes(const Sweep& sweep) {
  for (const Sweep& row : kSweeps)
    if (row.pending == sweep.pending) return row.label == sweep.label;
  return false;
}

// The rows whose crash states of an undo are their own: runs of the same
// changes in other batches end alike, and so do their undos.
std::vector<Sweep> first_rows_of_their_changes() {
  std::vector<Sweep> rows;
  for (const Sweep& sweep : sweeps_by_an_account())
    if (first_of_its_changes(sweep)) rows.push_back(sweep);
  return rows;
}

// The board a row starts from, as it was, and as its run leaves it.
struct UndoStart {
  Files initial;
  Files before;  // its user files, bit 0 aside
  Files final;
  std::vector<OpRecord> log;  // the run's
};

UndoStart undo_start(const Sweep& sweep) {
  UndoStart start;
  {
    TempDir dir;
    write_board(dir.path(), sweep.pending);
    start.initial = snapshot(dir.path());
  }
  start.before = user_files_less_dirty_bit(start.initial);
  MemoryHost clean = memory_board(start.initial);
  FaultHost faults(clean);
  EXPECT_EQ(run_in_memory(faults, sweep.limits), 0) << clean.out_text;
  start.final = files_of(clean);
  start.log = faults.log();
  return start;
}

const std::vector<std::string> kUndo = {"--undo", kArgs[0]};

class UndoSweepTest : public ::testing::TestWithParam<SweepPart> {};

TEST_P(UndoSweepTest, UndoPutsBackEveryCrashStateOfARun) {
  const auto& [sweep, part] = GetParam();
  const UndoStart start = undo_start(sweep);
  std::size_t checked = 0;
  const CrashStates crashes = crash_states(start.initial, start.log);
  for (const Files* state : states_of_part(crashes.states, part)) {
    MemoryHost host = memory_board(*state);
    const int status = run_in_memory(host, kUndo, 1);
    if (status != 0) {
      // No run stands in the journal: then no user byte changed.
      EXPECT_NE(host.out_text.find("holds no run left to undo"), std::string::npos)
          << sweep.label << host.out_text;
      EXPECT_EQ(difference(user_files_less_dirty_bit(*state), start.before), "") << sweep.label;
      continue;
    }
    EXPECT_EQ(difference(user_files_less_dirty_bit(files_of(host)), start.before), "")
        << sweep.label << ": a crash state of the run not put back\n"
        << host.out_text;
    ++checked;
  }
  std::cout << "[ reliability ] " << sweep.label << ", part " << part + 1 << ": --undo put back "
            << checked << " crash states of the run\n";
}

class UndoOfUndoSweepTest : public ::testing::TestWithParam<SweepPart> {};

TEST_P(UndoOfUndoSweepTest, UndoPutsBackEveryCrashStateOfAnUndo) {
  const auto& [sweep, part] = GetParam();
  const UndoStart start = undo_start(sweep);
  MemoryHost logged = memory_board(start.final);
  FaultHost logging(logged);
  logged.clock += 60;
  {
    std::vector<const char*> argv = {"orvane", "--undo", kArgs[0].c_str()};
    ASSERT_EQ(run_main(3, argv.data(), logging, {4096, 0}), 0) << logged.out_text;
  }
  ASSERT_EQ(difference(user_files_less_dirty_bit(files_of(logged)), start.before), "");
  std::size_t undo_states = 0;
  const CrashStates crashes = crash_states(start.final, logging.log());
  for (const Files* state : states_of_part(crashes.states, part)) {
    MemoryHost host = memory_board(*state);
    // An undo whose end line stands is whole: nothing is left to undo.
    const int status = run_in_memory(host, kUndo, 2);
    EXPECT_TRUE(status == 0 || host.out_text.find("holds no run left to undo") != std::string::npos)
        << sweep.label << host.out_text;
    EXPECT_EQ(difference(user_files_less_dirty_bit(files_of(host)), start.before), "")
        << sweep.label << ": a crash state of an undo not put back\n"
        << host.out_text;
    ++undo_states;
  }
  std::cout << "[ reliability ] " << sweep.label << ", part " << part + 1 << ": --undo put back "
            << undo_states << " crash states of an undo\n";
}

INSTANTIATE_TEST_SUITE_P(Sweeps, UndoSweepTest,
                         ::testing::Combine(::testing::ValuesIn(sweeps_by_an_account()),
                                            ::testing::Range(0, kParts)),
                         part_name);
INSTANTIATE_TEST_SUITE_P(Sweeps, UndoOfUndoSweepTest,
                         ::testing::Combine(::testing::ValuesIn(first_rows_of_their_changes()),
                                            ::testing::Range(0, kParts)),
                         part_name);

// The board's sessions write back their copies of every record a run
// changed; --reapply, or the next run by itself, writes the changes again. In every state a
// crash during it can leave, each byte it changed is journaled, and the
// same again ends the board as the whole one did.
struct ReapplyRow {
  bool by_hand;  // --reapply; else the next run by itself
  Sweep sweep;
  int part = 0;  // of its crash states
};

void PrintTo(const ReapplyRow& row, std::ostream* os) {
  *os << (row.by_hand ? "--reapply, " : "a run, ") << row.sweep.label << ", part " << row.part + 1
      << " of " << kParts;
}

class ReapplySweepTest : public ::testing::TestWithParam<ReapplyRow> {};

TEST_P(ReapplySweepTest, EveryCrashStateOfAReapplyIsFinishedByTheNext) {
  const std::vector<std::string> reapply =
      GetParam().by_hand ? std::vector<std::string>{"--reapply", kArgs[0]} : kArgs;
  {
    const Sweep& sweep = GetParam().sweep;
    Files initial;
    {
      TempDir dir;
      write_board(dir.path(), sweep.pending);
      initial = snapshot(dir.path());
    }
    MemoryHost ran = memory_board(initial);
    ASSERT_EQ(run_in_memory(ran, sweep.limits), 0) << ran.out_text;
    // The copies read before the run come back, as the board's sessions
    // write them at log-off: USERS as it was, one more time on each.
    auto one_more_time_on = [](Bytes users) {
      for (std::size_t at = 0; at + 400 <= users.size(); at += 400)
        ++users[at + 108];
      return users;
    };
    Files written_back = files_of(ran);
    written_back[kUsers] = one_more_time_on(initial.at(kUsers));
    Files ran_files = files_of(ran);
    ran_files[kUsers] = one_more_time_on(ran_files.at(kUsers));

    MemoryHost whole = memory_board(written_back);
    FaultHost logging(whole);
    whole.clock += 60;
    {
      std::vector<const char*> argv = {"orvane"};
      for (const std::string& a : reapply)
        argv.push_back(a.c_str());
      ASSERT_EQ(run_main(static_cast<int>(argv.size()), argv.data(), logging, {4096, 0}), 0)
          << whole.out_text;
    }
    ASSERT_NE(whole.out_text.find("Reapplying"), std::string::npos) << whole.out_text;
    const Files reapplied = user_files_less_dirty_bit(files_of(whole));
    EXPECT_EQ(difference(reapplied, user_files_less_dirty_bit(ran_files)), "")
        << sweep.label << ": the reapply writes what the run wrote";

    std::size_t states = 0;
    const CrashStates crashes = crash_states(written_back, logging.log());
    for (const Files* each : states_of_part(crashes.states, GetParam().part)) {
      const Files& state = *each;
      const Bytes journal = state.count(kJournal) ? state.at(kJournal) : Bytes();
      EXPECT_EQ(unjournaled_byte(written_back, state, journal), "") << sweep.label;
      MemoryHost host = memory_board(state);
      EXPECT_EQ(run_in_memory(host, reapply, 2), 0) << sweep.label << host.out_text;
      EXPECT_EQ(difference(user_files_less_dirty_bit(files_of(host)), reapplied), "")
          << sweep.label << ": a crash state of a reapply not finished\n"
          << host.out_text;
      ++states;
    }
    std::cout << "[ reliability ] " << sweep.label << ": "
              << (reapply.size() == 2 ? "--reapply" : "a run") << " finished " << states
              << " crash states of a reapply\n";
  }
}

// Three changes; eight, two users twice: each way, in parts.
std::vector<ReapplyRow> reapply_rows() {
  std::vector<ReapplyRow> rows;
  for (const bool by_hand : {true, false})
    for (const Sweep& sweep : {kSweeps[0], kSweeps[2]})
      for (int part = 0; part < kParts; ++part)
        rows.push_back({by_hand, sweep, part});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Sweeps, ReapplySweepTest, ::testing::ValuesIn(reapply_rows()),
                         [](const ::testing::TestParamInfo<ReapplyRow>& info) {
                           return std::string(info.param.by_hand ? "ByHand" : "ByARun") +
                                  row_name({info.param.sweep, info.index}) + "Part" +
                                  std::to_string(info.param.part + 1);
                         });

// A run that journals the sysop's put-back of a change (JOHN DOE demoted in
// the board's editor) beside a change of its list: whatever a crash leaves
// of it, the next run applies the list's change, and the demotion outlives
// the user's next call.
TEST(ReliabilityTest, EveryCrashStateOfARunThatJournalsASysopsPutBackKeepsIt) {
  Files initial;
  {
    TempDir dir;
    write_board(dir.path(), kPending);
    initial = snapshot(dir.path());
  }
  MemoryHost ran = memory_board(initial);
  ASSERT_EQ(run_in_memory(ran, {4096, 0}), 0) << ran.out_text;
  constexpr std::size_t kJohn = 11 * kUsersRecordSize, kCrew = 7 * kUsersRecordSize;
  Files demoted = files_of(ran);
  const std::uint8_t level = initial.at(kUsers)[kJohn + kUsersSecurityOffset];
  ASSERT_NE(demoted.at(kUsers)[kJohn + kUsersSecurityOffset], level);
  demoted[kUsers][kJohn + kUsersSecurityOffset] = level;
  // Belmarq queues a change of another user.
  const Bytes queued = sample::change_record(0, 25, "2LIVE CREW", 0);
  Bytes& list = demoted[kChangeList];
  const std::size_t block = list.size() / kChangeRecordSize;
  list.insert(list.end(), queued.begin(), queued.end());

  MemoryHost judging = memory_board(demoted);
  FaultHost logging(judging);
  judging.clock += 60;
  {
    std::vector<const char*> argv = {"orvane", kArgs[0].c_str()};
    ASSERT_EQ(run_main(2, argv.data(), logging, {4096, 0}), 0) << judging.out_text;
  }
  ASSERT_NE(judging.err_text.find("orvane: USERS record 12 (JOHN DOE) is back at level"),
            std::string::npos)
      << judging.err_text;
  ASSERT_NE(normalized_journal(files_of(judging).at(kJournal), "").find("\tkept\t"),
            std::string::npos);

  std::size_t states = 0;
  const CrashStates crashes = crash_states(demoted, logging.log());
  for (const Files& state : crashes.states) {
    MemoryHost next = memory_board(state);
    ASSERT_EQ(run_in_memory(next, kArgs, 2), 0) << next.out_text;
    // JOHN DOE calls: his node writes back the record it read, one more time on.
    Files called = files_of(next);
    ++called[kUsers][kJohn + 108];
    MemoryHost after = memory_board(called);
    ASSERT_EQ(run_in_memory(after, kArgs, 3), 0) << after.out_text;
    const Files end = files_of(after);
    EXPECT_EQ(end.at(kUsers)[kJohn + kUsersSecurityOffset], level) << "the demotion written over\n"
                                                                   << after.out_text;
    EXPECT_EQ(end.at(kUsers)[kCrew + kUsersSecurityOffset], 25);
    EXPECT_EQ(end.at(kChangeList)[block * kChangeRecordSize], 1) << "the list's change done";
    ++states;
  }
  std::cout << "[ reliability ] a run that journals a sysop's put-back: " << states
            << " crash states, each finished and the put-back kept\n";
}

// Belmarq, as the batch's commit begins (the first sync of USERS), rewrites
// block 1 of the list at `list_path` with `rewritten`.
void rewrite_block_1_at_first_users_sync(FaultHost& faults, const std::string& list_path,
                                         const Bytes& rewritten) {
  faults.meanwhile = [&list_path, &rewritten, done = false](const OpRecord& op) mutable {
    if (done || op.op != Op::kSync || final_name(op.path) != "USERS") return;
    int fd = ::open(list_path.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, rewritten.data(), rewritten.size(), kChangeRecordSize),
              kChangeRecordSize);
    ::close(fd);
    done = true;
  };
}

// Belmarq rewrites a change record while its batch is open: the record is
// left as Belmarq wrote it, pending, and the next run applies what it says now.
TEST(ReliabilityTest, ARecordRewrittenWhileItsBatchIsOpenIsNotMarked) {
  TempDir dir;
  write_board(dir.path(), kPending);
  const std::string list_path = dir.path() + "/" + kChangeList;
  TestHost host = board_host(dir.path());
  FaultHost faults(host);
  const Bytes rewritten = sample::change_record(0, 99, "JOHN DOE", 0);
  rewrite_block_1_at_first_users_sync(faults, list_path, rewritten);
  InProcessRun run = run_in_process(host, kArgs, &faults);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Changing JOHN DOE .......\nRecord 1 of BEL.USE changed while it was "
                         "applied, Continuing with next user.\nChanging ZED NOBODY ...\nRecord "
                         "not found in PCBNDX File, Continuing with next user.\nChanging 2LIVE "
                         "CREW .........Complete!\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" 2 left pending for the next run.\n"), std::string::npos);
  const Bytes list = read_file(list_path);
  EXPECT_TRUE(std::equal(rewritten.begin(), rewritten.end(), list.begin() + kChangeRecordSize));
  EXPECT_EQ(list[3 * kChangeRecordSize], 1) << "the other change of the batch is done";

  TestHost again = board_host(dir.path());
  InProcessRun next = run_in_process(again, kArgs);
  EXPECT_NE(next.out.find("Changing JOHN DOE .........Complete!\n"), std::string::npos);
  EXPECT_EQ(read_file(dir.path() + "/" + kUsers)[11 * kUsersRecordSize + kUsersSecurityOffset], 99);
}

// A node writes JOHN DOE's record back (a flag of his changed) between
// the check of his change and its write: the write, under the record's
// lock, finds his fields no longer as checked and writes none of them, so
// that no stale byte goes over the board's; the next run applies it.
TEST(ReliabilityTest, ARecordTheBoardWroteSinceItsCheckIsNotWrittenOver) {
  TempDir dir;
  write_board(dir.path(), kPending);
  const std::string users = dir.path() + "/" + kUsers;
  constexpr std::size_t kFlags = 11 * kUsersRecordSize + kUsersFlagsOffset;
  TestHost host = board_host(dir.path());
  FaultHost faults(host);
  Bytes board_wrote;
  faults.meanwhile = [&, done = false](const OpRecord& op) mutable {
    if (done || op.op != Op::kSync || final_name(op.path) != kJournalFileName) return;
    Bytes bytes = read_file(users);
    bytes[kFlags] ^= 0x08;  // the full-screen editor question, by his own choice
    sample::write_file(users, bytes);
    board_wrote = bytes;
    done = true;
  };
  InProcessRun run = run_in_process(host, kArgs, &faults);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Changing JOHN DOE .......\nThe board wrote this user's record while it "
                         "was applied, Continuing with next user.\n"),
            std::string::npos)
      << run.out;
  const Bytes after = read_file(users);
  EXPECT_TRUE(std::equal(after.begin() + 11 * kUsersRecordSize,
                         after.begin() + 12 * kUsersRecordSize,
                         board_wrote.begin() + 11 * kUsersRecordSize))
      << "his record is as the board wrote it";
  EXPECT_EQ(read_file(dir.path() + "/" + kChangeList)[1 * kChangeRecordSize], 0);

  TestHost again = board_host(dir.path());
  InProcessRun next = run_in_process(again, kArgs);
  EXPECT_NE(next.out.find("Changing JOHN DOE .........Complete!\n"), std::string::npos) << next.out;
  const Bytes applied = read_file(users);
  EXPECT_EQ(applied[11 * kUsersRecordSize + kUsersSecurityOffset], 30);
  EXPECT_EQ(applied[kFlags], board_wrote[kFlags] | 1) << "the board's bits kept, the dirty one set";
}

// The board's system manager puts a new USERS in place by a rename (its
// "Adjust by Ranges", its undo) while a batch is written: the writes went
// to the old file, so nothing of the batch is marked, and the next run
// applies it to the new one.
TEST(ReliabilityTest, AUsersFileReplacedWhileABatchIsWrittenLeavesItPending) {
  TempDir dir;
  write_board(dir.path(), kPending);
  const std::string users = dir.path() + "/" + kUsers;
  const Bytes fresh = read_file(users);
  TestHost host = board_host(dir.path());
  FaultHost faults(host);
  faults.meanwhile = [&, done = false](const OpRecord& op) mutable {
    if (done || op.op != Op::kSync || final_name(op.path) != "USERS") return;
    sample::write_file(users + ".TMP", fresh);
    ASSERT_EQ(::rename((users + ".TMP").c_str(), users.c_str()), 0);
    done = true;
  };
  const Bytes list_before = read_file(dir.path() + "/" + kChangeList);
  InProcessRun run = run_in_process(host, kArgs, &faults);
  EXPECT_EQ(run.status, 0);
  const std::string kReplaced =
      "\nThe USERS file was replaced while this run wrote it, Continuing with next user.\n";
  EXPECT_NE(run.out.find("Changing JOHN DOE ......." + kReplaced +
                         "Changing ZED NOBODY ...\n"
                         "Record not found in PCBNDX File, Continuing with next user.\n"
                         "Changing 2LIVE CREW ......." +
                         kReplaced),
            std::string::npos)
      << run.out;
  EXPECT_EQ(read_file(dir.path() + "/" + kChangeList), list_before) << "nothing is marked";
  EXPECT_EQ(read_file(users), fresh) << "the new file is as it was put in place";

  TestHost again = board_host(dir.path());
  InProcessRun next = run_in_process(again, kArgs);
  EXPECT_NE(next.out.find("Changing JOHN DOE .........Complete!\n"), std::string::npos) << next.out;
  EXPECT_EQ(read_file(users)[11 * kUsersRecordSize + kUsersSecurityOffset], 30);
}

// The number (from 1) of the first op of `log` that is `op` on the file named `name`.
std::size_t first_op(const std::vector<OpRecord>& log, Op op, const std::string& name) {
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].op == op && final_name(log[i].path) == name) return i + 1;
  return 0;
}

// A batch's commit fails: the lines of its changes are told as far as the
// change whose write failed, as a run of one change at a time would have
// told them, each on its own line, and the failure follows on the next;
// never a line of a change it did not come to, nor a blank line.
TEST(ReliabilityTest, AFailedCommitTellsItsLinesAsFarAsTheFailureThenTheFailure) {
  const std::string kNotFound =
      "Changing ZED NOBODY ...\nRecord not found in PCBNDX File, Continuing with next user.";
  const std::string kNoSpace = ": No space left on device, Exiting Orvane...\n";
  const std::string kIoError = ": Input/output error, Exiting Orvane...\n";
  struct Row {
    std::string label;
    std::vector<Pending> pending;
    Op op;                 // the op that fails
    std::string out_from;  // what the console says of the batch, and then
  } rows[] = {
      {"the sync after a change left out",
       {kPending[0], kPending[1]},
       Op::kSync,
       "Changing JOHN DOE .......\n" + kNotFound + "\nError syncing USERS" + kIoError},
      {"the first write, with a change after it", kPending, Op::kWrite,
       "Changing JOHN DOE .......\nError writing USERS" + kNoSpace},
  };
  for (const Row& row : rows) {
    std::vector<OpRecord> log;
    {
      TempDir dir;
      write_board(dir.path(), row.pending);
      TestHost host = board_host(dir.path());
      FaultHost faults(host);
      ASSERT_EQ(run_in_process(host, kArgs, &faults).status, 0) << row.label;
      log = faults.log();
    }
    TempDir dir;
    write_board(dir.path(), row.pending);
    TestHost host = board_host(dir.path());
    FaultHost faults(host);
    faults.fail_at(first_op(log, row.op, "USERS"));
    InProcessRun run = run_in_process(host, kArgs, &faults);
    EXPECT_EQ(run.status, 1) << row.label;
    const std::size_t at = run.out.find("Changing JOHN DOE");
    ASSERT_NE(at, std::string::npos) << row.label << "\n" << run.out;
    EXPECT_EQ(run.out.substr(at), row.out_from) << row.label;
  }

  // --undo's batch alike: 2LIVE CREW is put back first, and its write fails.
  const auto applied = [](const TempDir& dir) {
    write_board(dir.path(), kPending);
    TestHost host = board_host(dir.path());
    ASSERT_EQ(run_in_process(host, kArgs).status, 0);
  };
  std::vector<OpRecord> log;
  {
    TempDir dir;
    applied(dir);
    TestHost host = board_host(dir.path());
    FaultHost faults(host);
    ASSERT_EQ(run_in_process(host, {"--undo", kArgs[0]}, &faults).status, 0);
    log = faults.log();
  }
  TempDir dir;
  applied(dir);
  TestHost host = board_host(dir.path());
  FaultHost faults(host);
  faults.fail_at(first_op(log, Op::kWrite, "USERS"));
  InProcessRun undo = run_in_process(host, {"--undo", kArgs[0]}, &faults);
  EXPECT_EQ(undo.status, 1);
  EXPECT_EQ(undo.out,
            "Undoing run 20261222-110512-4821 of 2026-12-22T11:05:12Z, 2 change(s).\n"
            "Putting back 2LIVE CREW, USERS record 8, level 20 -> 10 ..\n"
            "Error writing USERS" +
                kNoSpace)
      << "no line of JOHN DOE's change, which it did not come to";
}

// A later change of the user whose record Belmarq rewrote in the same batch
// waits too: marking it would let the next run apply the rewritten one over it.
TEST(ReliabilityTest, ALaterChangeOfARewrittenRecordsUserWaitsInItsBatch) {
  const std::vector<Pending> pending = {
      {1, 12, "JOHN DOE", 30}, {2, 8, "2LIVE CREW", 20}, {3, 12, "JOHN DOE", 40}};
  TempDir dir;
  write_board(dir.path(), pending);
  const std::string list_path = dir.path() + "/" + kChangeList;
  TestHost host = board_host(dir.path());
  FaultHost faults(host);
  const Bytes rewritten = sample::change_record(0, 99, "JOHN DOE", 0);
  rewrite_block_1_at_first_users_sync(faults, list_path, rewritten);
  const Bytes list_before = read_file(list_path);
  InProcessRun run = run_in_process(host, kArgs, &faults);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Changing JOHN DOE .......\nRecord 1 of BEL.USE changed while it was "
                         "applied, Continuing with next user.\nChanging 2LIVE CREW "
                         ".........Complete!\nChanging JOHN DOE .......\nAn earlier change of "
                         "this user is still pending, Continuing with next user.\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" 2 left pending for the next run.\n"), std::string::npos);
  Files after = snapshot(dir.path());
  EXPECT_EQ(after.at(kChangeList)[3 * kChangeRecordSize], 0) << "the later change waits";
  EXPECT_TRUE(std::equal(list_before.begin() + 3 * kChangeRecordSize,
                         list_before.begin() + 4 * kChangeRecordSize,
                         after.at(kChangeList).begin() + 3 * kChangeRecordSize))
      << "the held record is left whole, its record number (bytes 60-61) too";
  EXPECT_EQ(order_broken(after, pending), "");

  TestHost again = board_host(dir.path());
  InProcessRun next = run_in_process(again, kArgs);
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(order_broken(snapshot(dir.path()), pending), "");
  EXPECT_EQ(read_file(dir.path() + "/" + kUsers)[11 * kUsersRecordSize + kUsersSecurityOffset], 40)
      << "the last one lands last";
}

// Another program rewrites random pending records, with new levels, at
// random moments of a run: between any two of its file operations but the
// read of a record and the write of its status right after (the one window
// no lock can close). Each user's changes still land in order, and the next
// runs end on each user's last change.
TEST(ReliabilityTest, RewritesOfRandomPendingRecordsNeverReorderAUsersChanges) {
  const char* names[] = {"JOHN DOE", "2LIVE CREW", "SUSAN HOLT", "KAREN WOODS"};
  const std::uint16_t records[] = {12, 8, 10, 6};
  std::vector<Pending> pending;
  for (std::uint16_t b = 1; b <= 60; ++b) {
    const int u = (b * 7 + b / 5) % 4;
    pending.push_back({b, records[u], names[u], static_cast<std::uint8_t>(10 + b)});
  }
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    TempDir dir;
    write_board(dir.path(), pending);
    const std::string list_path = dir.path() + "/" + kChangeList;
    TestHost host = board_host(dir.path());
    FaultHost faults(host);
    std::mt19937 random(seed);
    int rewrites = 0;
    int level = 0;
    faults.meanwhile = [&](const OpRecord& op) {
      if (random() % 8 != 0) return;
      Bytes list = read_file(list_path);
      const std::uint16_t block = static_cast<std::uint16_t>(1 + random() % pending.size());
      if (is_status_write(op) && op.offset == block * kChangeRecordSize) return;
      if (list[block * kChangeRecordSize] != 0 || list[block * kChangeRecordSize + 1] != 0) return;
      const Pending& p = pending[block - 1];
      const Bytes record =
          sample::change_record(0, static_cast<std::uint8_t>(40 + level++ % 60), p.name, 0);
      int fd = ::open(list_path.c_str(), O_WRONLY);
      ASSERT_EQ(::pwrite(fd, record.data(), record.size(), block * kChangeRecordSize),
                kChangeRecordSize);
      ::close(fd);
      ++rewrites;
    };
    const InProcessRun run = run_in_process(host, kArgs, &faults, {5, 0});
    const std::string label = "seed " + std::to_string(seed);
    EXPECT_EQ(run.status, 0) << label << run.out;
    EXPECT_GT(rewrites, 0) << label;
    EXPECT_EQ(order_broken(snapshot(dir.path()), pending), "") << label;
    for (int again = 0; again < 3; ++again) {
      TestHost next = board_host(dir.path());
      EXPECT_EQ(run_in_process(next, kArgs, nullptr, {5, 0}).status, 0) << label;
      EXPECT_EQ(order_broken(snapshot(dir.path()), pending), "") << label << ", run " << again;
    }
    const Bytes list = read_file(list_path);
    for (const Pending& p : pending)
      EXPECT_EQ(list[p.block * kChangeRecordSize], 1)
          << label << ": block " << p.block << " still pending";
  }
}

}  // namespace
}  // namespace orvane::test
