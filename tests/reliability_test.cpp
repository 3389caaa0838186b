// No fault, crash or torn write loses a change, applies one to the wrong
// user, or touches a byte the run had no business touching; the next run
// always finishes the job.
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "fault_host.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

const std::vector<std::string> kArgs = {"C:\\PCB\\PCBoard.DAT"};

std::string board_relative(const std::string& root, const std::string& path) {
  if (path.rfind(root + "/", 0) == 0) return path.substr(root.size() + 1);
  std::string name = path.rfind("./", 0) == 0 ? path.substr(2) : path;
  return std::string(kBelmarqDir) + "/" + name;
}

std::string final_name(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// What the run must say when `op` fails.
std::string failure_message(const OpRecord& op) {
  const std::string name = final_name(op.path);
  if (op.op == Op::kOpen) {
    if (name == "PCBOARD.DAT") {
      return "Error in opening the PCBoard.DAT file.\nCheck the command line arguments.\n"
             "Ensure the complete path is listed.\n";
    }
    if (name == "BEL.USE") {
      return "Error in opening the BEL.USE file.\nEnsure Orvane is running from the \n"
             "default Belmarq Directory.\n";
    }
    if (name == "USERS") return "Could not locate USERS file, Ending Orvane Session\n";
    if (name == "USERS.INF") return "Error in opening the USERS.INF file. Exiting Orvane.\n";
    return "Could not locate INDEX file, Ending Orvane Session\n";
  }
  const char* verb = op.op == Op::kWrite ? "writing" : op.op == Op::kSync ? "syncing" : "reading";
  return std::string("\nError ") + verb + " " + (name == "PCBOARD.DAT" ? "PCBoard.DAT" : name) +
         ": ";
}

class ReliabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TempDir dir;
    write_board(dir.path());
    initial_ = snapshot(dir.path());
    TestHost host = board_host(dir.path());
    FaultHost faults(host);
    RunResult clean = run_in_process(host, kArgs, &faults);
    ASSERT_EQ(clean.status, 0) << clean.out;
    final_ = snapshot(dir.path());
    root_of_log_ = dir.path();
    log_ = faults.log();
  }

  // The op number (from 1) of the write that marks block k of BEL.USE done.
  std::size_t done_write(std::uint16_t block) const {
    for (std::size_t i = 0; i < log_.size(); ++i) {
      const OpRecord& op = log_[i];
      if (final_name(op.path) == "BEL.USE" && op.op == Op::kWrite && op.offset == block * 62u) {
        return i + 1;
      }
    }
    return SIZE_MAX;
  }

  Files initial_;
  Files final_;
  std::string root_of_log_;
  std::vector<OpRecord> log_;
};

TEST_F(ReliabilityTest, EveryFileOperationFailsOneAtATime) {
  std::size_t failed = 0;
  for (bool short_transfer : {false, true}) {
    for (std::size_t n = 1; n <= log_.size(); ++n) {
      const OpRecord& op = log_[n - 1];
      if (short_transfer && op.op != Op::kRead && op.op != Op::kWrite) continue;
      const std::string label = std::string(short_transfer ? "short " : "") + op_name(op.op) +
                                " #" + std::to_string(n) + " of " + final_name(op.path);
      TempDir dir;
      write_board(dir.path());
      TestHost host = board_host(dir.path());
      FaultHost faults(host);
      faults.fail_at(n, short_transfer);
      RunResult run = run_in_process(host, kArgs, &faults);
      ++failed;

      EXPECT_EQ(run.status, 1) << label;
      const std::string message = failure_message(op);
      const std::size_t at = run.out.rfind(message);
      EXPECT_NE(at, std::string::npos) << label << "\n" << run.out;
      if (op.op != Op::kOpen && at != std::string::npos) {
        EXPECT_EQ(run.out.substr(run.out.size() - 20), ", Exiting Orvane...\n") << label;
        EXPECT_EQ(run.out.find('\n', at + message.size()), run.out.size() - 1) << label;
      }
      Files after = snapshot(dir.path());
      EXPECT_EQ(difference(masked(after), masked(initial_)), "")
          << label << ": a byte outside the named fields";
      for (const Pending& p : kPending) {
        const Bytes& list = after.at(kChangeList);
        const bool done = list[p.block * 62u] == 1;
        const bool expect_done = p.record != 0 && done_write(p.block) < n;
        EXPECT_EQ(done, expect_done) << label << ": block " << p.block;
        if (!expect_done) {
          EXPECT_TRUE(std::equal(list.begin() + p.block * 62, list.begin() + p.block * 62 + 62,
                                 initial_.at(kChangeList).begin() + p.block * 62))
              << label << ": block " << p.block << " must stay as read";
        }
      }

      TestHost again = board_host(dir.path());
      EXPECT_EQ(run_in_process(again, kArgs).status, 0) << label;
      EXPECT_EQ(difference(snapshot(dir.path()), final_), "")
          << label << ": the next run finishes the job";
    }
  }
  std::cout << "[ reliability ] failed " << failed << " file operations one at a time, of "
            << log_.size() << " in a fault-free run\n";
}

// Every state of the files a power loss can leave: everything synced
// survives; of the writes since a file's last sync any subset survives; the
// write in flight may be torn.
TEST_F(ReliabilityTest, EveryCrashPointLeavesAStateTheNextRunFinishes) {
  struct Event {
    bool sync;
    std::string file;
    std::uint64_t offset;
    Bytes data;
  };
  std::vector<Event> events;
  for (const OpRecord& op : log_) {
    if (op.op == Op::kWrite || op.op == Op::kSync) {
      events.push_back(
          {op.op == Op::kSync, board_relative(root_of_log_, op.path), op.offset, op.data});
    }
  }
  auto apply = [](Files& files, const Event& e, std::size_t length) {
    Bytes& bytes = files.at(e.file);
    std::copy_n(e.data.begin(), length, bytes.begin() + static_cast<long>(e.offset));
  };

  std::set<Files> states;
  std::size_t built = 0;
  for (std::size_t p = 0; p <= events.size(); ++p) {
    Files durable = initial_;
    std::vector<const Event*> unsynced;
    for (std::size_t i = 0; i < p; ++i) {
      const Event& e = events[i];
      if (!e.sync) {
        unsynced.push_back(&e);
        continue;
      }
      // A sync makes durable every earlier write to its file.
      std::vector<const Event*> rest;
      for (const Event* w : unsynced) {
        if (w->file == e.file) {
          apply(durable, *w, w->data.size());
        } else {
          rest.push_back(w);
        }
      }
      unsynced = rest;
    }
    ASSERT_LE(unsynced.size(), 12u);
    std::vector<std::size_t> tears = {0};
    if (p < events.size() && !events[p].sync) {
      const std::size_t len = events[p].data.size();
      tears = {0, 1, len / 2, len - 1};
    }
    for (std::uint32_t subset = 0; subset < (1u << unsynced.size()); ++subset) {
      for (std::size_t tear : tears) {
        Files state = durable;
        for (std::size_t i = 0; i < unsynced.size(); ++i) {
          if (subset & (1u << i)) apply(state, *unsynced[i], unsynced[i]->data.size());
        }
        if (tear > 0) apply(state, events[p], tear);
        states.insert(state);
        ++built;
      }
    }
  }

  for (const Files& state : states) {
    // No state holds a change marked done whose user-file writes are not all there.
    const Bytes& list = state.at(kChangeList);
    for (const Pending& p : kPending) {
      if (list[p.block * 62u] == 0) continue;
      const std::size_t base = (p.record - 1) * 400u;
      const std::size_t inf = kSampleInfFirst + (p.record - 1) * kSampleInfRecordSize;
      for (std::size_t at : {base, base + 107, base + 192, base + 398, base + 399}) {
        std::size_t width = at == base ? 25 : 1;
        EXPECT_TRUE(std::equal(state.at(kUsers).begin() + at, state.at(kUsers).begin() + at + width,
                               final_.at(kUsers).begin() + at))
            << "block " << p.block << " done before USERS offset " << at << " was durable";
      }
      EXPECT_TRUE(std::equal(state.at(kUsersInf).begin() + inf,
                             state.at(kUsersInf).begin() + inf + 25,
                             final_.at(kUsersInf).begin() + inf))
          << "block " << p.block << " done before USERS.INF was durable";
    }

    TempDir dir;
    write_board(dir.path());
    write_files(dir.path(), state);
    TestHost host = board_host(dir.path());
    RunResult run = run_in_process(host, kArgs);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(difference(snapshot(dir.path()), final_), "")
        << "a crash state the next run did not finish";
  }
  std::cout << "[ reliability ] checked " << states.size() << " distinct crash states (of " << built
            << " built) from " << events.size() << " writes and syncs\n";
}

}  // namespace
}  // namespace orvane::test
