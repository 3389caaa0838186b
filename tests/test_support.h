// Fixtures shared by the tests: temporary boards, snapshots of every file
// byte, and a host that captures the console and keeps its own environment.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/posix_host.h"
#include "run/change_list.h"
#include "sample_board.h"

namespace orvane::test {

using sample::Bytes;

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every regular file below `dir`, by its path relative to `dir`. A
// journal's lines (a file whose first line is one) read with their times, run ids and checksums as
// <time>, <run> and nothing (a line whose checksum fails starts "<bad crc> ", a last line without
// its LF "<torn> "), and `dir` as <root>: runs of the same work at other times, by other processes,
// read the same.
using Files = std::map<std::string, Bytes>;
Files snapshot(const std::string& dir);
std::string normalized_journal(const Bytes& bytes, const std::string& root);

Bytes read_file(const std::string& path);
void patch(Bytes& bytes, std::size_t offset, const Bytes& with);
Bytes text_bytes(const std::string& text);
// The 25-byte blank-padded form of a name.
Bytes padded(const std::string& name);

// Where the sample board keeps its files, relative to the board's root.
inline constexpr const char* kDat = "C/PCB/PCBOARD.DAT";
inline constexpr const char* kUsers = "C/PCB/MAIN/USERS";
inline constexpr const char* kUsersInf = "C/PCB/MAIN/USERS.INF";
inline constexpr const char* kChangeList = "C/BELMARQ/BEL.USE";
inline constexpr const char* kBelmarqDir = "C/BELMARQ";
// Runs on a board rooted at `root` keep their state in root/state/orvane:
// board_host() and Child name it to the run as $STATE_DIRECTORY (as root)
// and $XDG_STATE_HOME (otherwise). The board's own directory there is
// named after the host path of its Belmarq directory; snapshot() reads that
// name as <board>, so that boards at other roots read the same.
std::string state_dir(const std::string& root);
inline constexpr const char* kJournal = "state/orvane/<board>/journal";
// The host path of `rel` on the board at `root`, <board> as named there.
std::string on_disk(const std::string& root, const std::string& rel);
// A board in memory rooted at "/" (Belmarq's directory /C/BELMARQ) keeps
// its state in state/orvane/C-BELMARQ: the key of its file `rel` in Files,
// <board> as snapshot() names it, and back.
std::string memory_key(const std::string& rel);
std::string memory_rel(const std::string& key);

// The files less the journal at `rel`.
Files without_journal(Files files, const std::string& rel = kJournal);
inline constexpr const char* kMainDir = "C/PCB/MAIN";
// The sample USERS.INF: one add-on entry, 59-byte records.
inline constexpr std::size_t kSampleInfFirst = 16 + 34;
inline constexpr std::size_t kSampleInfRecordSize = 59;

// The real host, with the console captured, the current directory and the
// environment its own, and pauses recorded instead of waited.
class TestHost : public PosixHost {
 public:
  std::string cwd;
  std::map<std::string, std::string> vars;
  bool terminal = false;
  bool utf8 = false;
  std::string out_text;
  std::string err_text;
  std::vector<unsigned> pauses;
  std::uint32_t uid = 1000;         // who the run is; 0 makes it root
  std::vector<Account> became;      // every account the run switched to; never really switched
  int stop = 0;                     // the signal that asks the run to stop
  std::int64_t clock = 1797937512;  // what the system clock says: 2026-12-22T11:05:12Z
  std::uint32_t pid = 4821;

  OpenResult open_file(const std::string& path, Access access) override;
  OpenResult open_append(const std::string& path, unsigned mode) override;
  int replace_file(const std::string& path, std::span<const std::uint8_t> data,
                   unsigned mode) override {
    return PosixHost::replace_file(absolute(path), data, mode);
  }
  OpenResult write_access(const std::string& path) override {
    return PosixHost::write_access(absolute(path));
  }
  std::int64_t utc_seconds() override { return clock; }
  std::uint32_t process_id() override { return pid; }
  LockResult lock_directory(const std::string& path) override;
  std::uint32_t effective_uid() override { return uid; }
  std::optional<Account> owner_of(const std::string& path) override;
  int become(const Account& account, const std::string&) override {
    became.push_back(account);
    return 0;
  }
  // What this process owns reads as owned by `uid` (when not root), and a
  // directory made for an account as that account's.
  std::optional<PathMode> mode_of(const std::string& path) override;
  // Made for real, by this process; the owner asked for is recorded.
  std::map<std::string, Account> made_for;
  int make_dir(const std::string& path, unsigned mode,
               const std::optional<Account>& owner) override {
    if (owner) made_for[path] = *owner;
    return PosixHost::make_dir(absolute(path), mode, std::nullopt);
  }
  int remove_dir(const std::string& path) override {
    made_for.erase(path);
    return PosixHost::remove_dir(absolute(path));
  }
  int stop_signal() override { return stop; }
  bool exists(const std::string& path) override;
  IdResult id_of(const std::string& path) override { return PosixHost::id_of(absolute(path)); }
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override;
  std::string current_dir() override { return cwd; }
  int change_dir(const std::string& path) override;
  std::optional<std::string> real_path(const std::string& path) override;
  std::optional<std::string> env(const std::string& name) override;
  void out(std::string_view text) override { out_text.append(text); }
  void err_at(Priority, std::string_view text) override { err_text.append(text); }
  bool out_is_terminal() override { return terminal; }
  bool out_failed() override { return false; }
  void flush() override {}
  ConsoleErrors console_errors() override { return {}; }
  bool console_utf8() override { return utf8; }
  void pause_ms(unsigned ms) override { pauses.push_back(ms); }

  std::string absolute(const std::string& path) const;
};

// A TestHost for a board rooted at `root`: drive C: mapped to root/C and the
// current directory Belmarq's.
// The id of a run that TestHost starts at `clock` (its pid is 4821).
std::string run_id_at(std::int64_t clock);

TestHost board_host(const std::string& root);

struct InProcessRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the whole program in this process, as `orvane args...`, on `host`'s
// console; its files go through `through` when one is given (a FaultHost
// standing in front of `host`).
InProcessRun run_in_process(TestHost& host, const std::vector<std::string>& args,
                            Host* through = nullptr, const BatchLimits& limits = {});

struct ProcessRun {
  int status;  // the exit status; -1 when the program did not exit
  std::string out;
  std::string err;
  int signal = 0;         // the signal that ended it; 0 when it exited
  long peak_rss_kib = 0;  // its peak resident memory
  double seconds = 0;     // from start to end
};

// The binary the end-to-end tests run: the one built beside them, or the
// one ORVANE_TEST_BINARY names (an older build, to see a test fail on it).
std::string orvane_binary();
// The slow-disk shim (LD_PRELOAD; SLOW_SYNC_MS sets the cost of a sync).
std::string slow_sync_library();
// True when the tests and the binary are built with the sanitizers, whose
// memory and timing say nothing of the tool's own.
bool sanitized_build();

// What each of descriptors 0, 1 and 2 is for a child: "" the default
// (empty input, captured output), "-" closed, "|" a pipe nobody reads, or a
// path opened for it (/dev/full).
using Streams = std::array<std::string, 3>;

// A program started in `cwd` with exactly the environment `env`; `in_child`
// runs in the child right before it starts the program (a limit, say).
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
        const std::vector<std::string>& env, const Streams& streams = {},
        std::function<void()> in_child = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  // Waits for it to end.
  ProcessRun wait();

 private:
  TempDir capture_;
  int pid_ = -1;
  bool waited_ = false;
  double started_ = 0;
};

// Runs `program args...` in `cwd` with exactly the environment `env`,
// standard input empty.
ProcessRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::vector<std::string>& env);

ProcessRun run_orvane_on(const Streams& streams, const std::string& cwd,
                         const std::vector<std::string>& env, const std::vector<std::string>& args);
// The same for the built orvane binary.
ProcessRun run_orvane(const std::string& cwd, const std::vector<std::string>& env,
                      const std::vector<std::string>& args);

// The bytes a change of the named user leaves in the sample board's files.
void expect_user_change(Files& files, std::uint16_t users_record, std::uint16_t inf_record,
                        const std::string& name, std::uint8_t security);
void expect_done(Files& files, std::uint16_t block, std::uint16_t record_number);

}  // namespace orvane::test
