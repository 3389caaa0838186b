/*
 * Makes temporary boards, runs the program on them, and reads the files back in a form that two
 * runs can be compared by. An in-process run goes through TestHost, which resolves paths against
 * its own cwd before passing them to PosixHost; a run as a separate process goes through Child,
 * which captures output in files. Afterwards snapshot() walks the tree and puts placeholders for
 * what varies between runs and boards. The expect_ functions edit an earlier snapshot into the one
 * a correct run should leave.
 */
#include "test_support.h"

#include "journal/journal.h"
#include "journal/journal_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "driver/run_driver.h"
#include "journal/journal_line.h"
#include "journal/journal_place.h"

namespace orvane::test {
namespace {

// Uses lstat, so a symbolic link is unlinked itself and its target is left alone. A directory is
// made accessible first, since a test may have taken its permissions away, and is emptied before
// rmdir, which refuses a directory with entries. Failures are ignored.
void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0755);
    if (DIR* dir = ::opendir(path.c_str())) {
      while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// Collects regular files under keys relative to root, with no leading slash; rel is empty at the
// top. Links, other special files and empty directories leave no entry, and a directory that
// cannot be opened is passed over silently.
void walk(const std::string& root, const std::string& rel, Files& files) {
  std::string dir_path = rel.empty() ? root : root + "/" + rel;
  DIR* dir = ::opendir(dir_path.c_str());
  if (!dir) return;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::lstat((root + "/" + child).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(root, child, files);
    } else if (S_ISREG(st.st_mode)) {
      files[child] = read_file(root + "/" + child);
    }
  }
  ::closedir(dir);
}

}  // namespace

namespace {

// Where the temporary directories are made.
std::string temp_base() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so it needs the string's own buffer.
  // with_test_state() finds a board by this same prefix: change both together.
  std::string pattern = temp_base() + "/orvane-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  remove_tree(path_);
}

// Each intact line is decoded, given placeholders and encoded again. Damaged lines stay in the
// output, marked, so a comparison still shows them.
std::string normalized_journal(const Bytes& bytes, const std::string& root) {
  const std::string text(bytes.begin(), bytes.end());
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t lf = text.find('\n', from);
    // No line feed is left, so the rest is an unfinished last line. It is kept as it stands, with
    // neither decoding nor placeholders.
    if (lf == std::string::npos) {
      out += "<torn> " + text.substr(from);
      break;
    }
    std::string line = text.substr(from, lf - from);
    from = lf + 1;
    std::optional<JournalLine> decoded = decode_journal_line(line);
    if (!decoded) {
      out += "<bad crc> " + line + "\n";
      continue;
    }
    decoded->time = "<time>";
    decoded->run = "<run>";
    // Which file USERS is differs from board to board.
    for (auto& [key, value] : decoded->fields)
      if (key == "users_id") value = "<id>";
    std::string normal = encode_journal_line(*decoded);
    // The checksum was computed anew over the placeholders and says nothing about the original
    // line, so the last tab-separated field is cut off.
    normal = normal.substr(0, normal.rfind('\t')) + "\n";
    // An empty root would be found at position 0 every time and the loop would not end, hence the
    // check.
    for (std::size_t at; !root.empty() && (at = normal.find(root)) != std::string::npos;)
      normal.replace(at, root.size(), "<root>");
    out += normal;
  }
  return out;
}

namespace {

// The name of the state directory of the board at `root`.
std::string board_state_name(const std::string& root) {
  const std::string belmarq = root + "/" + kBelmarqDir;
  char real[PATH_MAX];
  return escaped_path_name(::realpath(belmarq.c_str(), real) ? std::string(real) : belmarq);
}

constexpr std::string_view kBoardName = "<board>";

}  // namespace

namespace {

constexpr std::string_view kMemoryState = "state/orvane/C-BELMARQ/";
constexpr std::string_view kNamedState = "state/orvane/<board>/";

// Swaps the prefix only at the very start and returns any other path unchanged. For example,
// memory_key() turns state/orvane/C-BELMARQ/journal into state/orvane/<board>/journal, and
// memory_rel() turns it back.
std::string renamed(const std::string& rel, std::string_view from, std::string_view to) {
  return rel.rfind(from, 0) == 0 ? std::string(to) + rel.substr(from.size()) : rel;
}

}  // namespace

std::string memory_key(const std::string& rel) {
  return renamed(rel, kMemoryState, kNamedState);
}

std::string memory_rel(const std::string& key) {
  return renamed(key, kNamedState, kMemoryState);
}

// Works in two passes: the first gives the state directory its placeholder name in the keys, the
// second normalizes the contents of journals.
Files snapshot(const std::string& dir) {
  Files walked;
  walk(dir, "", walked);
  // The board's state directory by the name its tests give it.
  const std::string named = std::string("state/orvane/") + board_state_name(dir) + "/";
  Files files;
  for (auto& [rel, bytes] : walked) {
    const bool state = rel.rfind(named, 0) == 0;
    files[state ? "state/orvane/" + std::string(kBoardName) + "/" + rel.substr(named.size())
                : rel] = std::move(bytes);
  }
  for (auto& [rel, bytes] : files) {
    // A journal, wherever it is kept: its first line is one.
    const auto lf = std::find(bytes.begin(), bytes.end(), '\n');
    // Only the first line decides. A file with no line feed, or whose first line does not decode,
    // keeps its raw bytes.
    if (lf != bytes.end() && decode_journal_line(std::string(bytes.begin(), lf))) {
      bytes = text_bytes(normalized_journal(bytes, dir));
    }
  }
  return files;
}

Files without_journal(Files files, const std::string& rel) {
  files.erase(rel);
  return files;
}

// A file that is missing or cannot be opened reads as empty, with no error; Child::wait() relies
// on this for streams that were not captured.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites in place and never grows the data. Two bytes at offset 398 need at least 400 bytes;
// with fewer it throws before changing anything.
void patch(Bytes& bytes, std::size_t offset, const Bytes& with) {
  if (bytes.size() < offset + with.size()) throw std::logic_error("patch past the end");
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<long>(offset));
}

Bytes text_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A name longer than 25 bytes is cut, so the result is always exactly 25 bytes.
Bytes padded(const std::string& name) {
  std::string text = name.substr(0, 25);
  text.resize(25, ' ');
  return text_bytes(text);
}

// An empty path stays empty instead of turning into the current directory.
std::string TestHost::absolute(const std::string& path) const {
  if (path.empty() || path[0] == '/') return path;
  return cwd + "/" + path;
}

OpenResult TestHost::open_file(const std::string& path, Access access) {
  return PosixHost::open_file(absolute(path), access);
}

// Moves only this host's cwd; the test process stays where it is. cwd is set last, so a failed
// change leaves it as it was, and it holds the resolved path.
int TestHost::change_dir(const std::string& path) {
  std::optional<std::string> real = PosixHost::real_path(absolute(path));
  if (!real) return ENOENT;
  struct stat st;
  if (::stat(real->c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  cwd = *real;
  return 0;
}

OpenResult TestHost::open_append(const std::string& path, unsigned mode) {
  return PosixHost::open_append(absolute(path), mode);
}

LockResult TestHost::lock_directory(const std::string& path) {
  return PosixHost::lock_directory(absolute(path));
}

std::optional<Account> TestHost::owner_of(const std::string& path) {
  return PosixHost::owner_of(absolute(path));
}

// A directory recorded by make_dir() reports the account it was made for, looked up by the path
// exactly as it was passed there. Otherwise only the owner is replaced, not the group, and only
// for what this process really owns.
std::optional<PathMode> TestHost::mode_of(const std::string& path) {
  std::optional<PathMode> mode = PosixHost::mode_of(absolute(path));
  if (!mode) return mode;
  if (auto made = made_for.find(path); made != made_for.end()) {
    mode->uid = made->second.uid;
    mode->gid = made->second.gid;
  } else if (uid != 0 && mode->uid == ::geteuid()) {
    mode->uid = uid;
  }
  return mode;
}

bool TestHost::exists(const std::string& path) {
  return PosixHost::exists(absolute(path));
}

std::optional<std::vector<std::string>> TestHost::list_dir(const std::string& path) {
  return PosixHost::list_dir(absolute(path));
}

std::optional<std::string> TestHost::real_path(const std::string& path) {
  return PosixHost::real_path(absolute(path));
}

// Answers from vars alone; the test process's real environment is not consulted.
std::optional<std::string> TestHost::env(const std::string& name) {
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

std::string state_dir(const std::string& root) {
  return root + "/state/orvane";
}

std::string on_disk(const std::string& root, const std::string& rel) {
  std::string path = root + "/" + rel;
  if (const std::size_t at = path.find(kBoardName); at != std::string::npos) {
    path.replace(at, kBoardName.size(), board_state_name(root));
  }
  return path;
}

// Keeps the digits and puts a dash where the T follows the eight digits of the date:
// 2026-12-22T11:05:12Z gives 20261222-110512-4821. The process id is fixed here, so a test that
// changes pid cannot use this.
std::string run_id_at(std::int64_t clock) {
  std::string id;
  for (char ch : utc_text(clock)) {
    if (ch >= '0' && ch <= '9') id += ch;
    if (id.size() == 8 && ch == 'T') id += '-';
  }
  return id + "-4821";
}

TestHost board_host(const std::string& root) {
  TestHost host;
  host.cwd = root + "/" + kBelmarqDir;
  host.vars["ORVANE_DRIVE_C"] = root + "/C";
  host.vars["STATE_DIRECTORY"] = state_dir(root);
  host.vars["XDG_STATE_HOME"] = root + "/state";
  return host;
}

// Clears the captured text first, so the result holds this run's output alone. Other records, such
// as pauses and became, carry over when the same host is used again. Output is read from host even
// when through is given, so through has to pass console text on to it.
InProcessRun run_in_process(TestHost& host, const std::vector<std::string>& args, Host* through,
                            const BatchLimits& limits) {
  std::vector<const char*> argv = {"orvane"};
  for (const std::string& arg : args)
    argv.push_back(arg.c_str());
  host.out_text.clear();
  host.err_text.clear();
  int status =
      run_main(static_cast<int>(argv.size()), argv.data(), through ? *through : host, limits);
  return {status, host.out_text, host.err_text};
}

namespace {

// The monotonic clock keeps a change of the system time out of the measured durations.
double now_seconds() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

std::string orvane_binary() {
  const char* other = std::getenv("ORVANE_TEST_BINARY");
  return other && *other ? other : ORVANE_BINARY;
}

std::string slow_sync_library() {
  return ORVANE_SLOW_SYNC;
}

bool sanitized_build() {
#ifdef ORVANE_SANITIZED
  return true;
#else
  return false;
#endif
}

namespace {

// `env` with the state of the test board the run is on (the temporary
// directory its working directory, else an argument or a variable, lies
// in), unless `env` names one: no run of a test keeps anything in the
// host's own state directories.
std::vector<std::string> with_test_state(std::vector<std::string> env, const std::string& cwd,
                                         const std::vector<std::string>& args) {
  std::string root = "/proc/no-orvane-test-state";  // where nothing can be made
  const std::string prefix = temp_base() + "/orvane-test-";
  // The first match wins, so the working directory goes before arguments, and those before
  // variables.
  std::vector<std::string> places = {cwd};
  places.insert(places.end(), args.begin(), args.end());
  places.insert(places.end(), env.begin(), env.end());
  for (const std::string& place : places) {
    // The prefix may stand anywhere in the text: ORVANE_DRIVE_C=/tmp/orvane-test-Ab12Cd/C yields
    // the root /tmp/orvane-test-Ab12Cd.
    if (const std::size_t at = place.find(prefix); at != std::string::npos) {
      const std::size_t end = place.find('/', at + prefix.size());
      root = place.substr(at, end == std::string::npos ? std::string::npos : end - at);
      break;
    }
  }
  const auto names = [&](const std::string& variable) {
    return std::any_of(env.begin(), env.end(),
                       [&](const std::string& e) { return e.rfind(variable + "=", 0) == 0; });
  };
  if (!names("STATE_DIRECTORY")) env.push_back("STATE_DIRECTORY=" + state_dir(root));
  if (!names("XDG_STATE_HOME")) env.push_back("XDG_STATE_HOME=" + root + "/state");
  return env;
}

}  // namespace

// Argument and environment arrays are built before the fork, so the child has little to do but set
// up descriptors and start the program. Any setup step that fails there ends the child with status
// 127, the same as a failed execve.
Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, const std::vector<std::string>& env, const Streams& streams,
             std::function<void()> in_child) {
  const std::string out_path = capture_.path() + "/out", err_path = capture_.path() + "/err";
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> full_env = with_test_state(env, cwd, args);
  std::vector<char*> envp;
  for (const std::string& e : full_env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string defaults[] = {"/dev/null", out_path, err_path};
  // The read end is closed before the fork, so no process holds it, and a write to the other end
  // fails with a broken pipe.
  int unread[2];
  if (::pipe(unread) != 0) throw std::runtime_error("pipe failed");
  ::close(unread[0]);
  started_ = now_seconds();
  pid_ = ::fork();
  if (pid_ == 0) {
    // All files are opened before any is moved onto 0, 1 or 2. This also comes before chdir, so a
    // relative stream path is taken from the parent's directory, not from cwd.
    int fds[3];
    for (int i = 0; i < 3; ++i) {
      const std::string& s = streams[i];
      const std::string& path = s.empty() ? defaults[i] : s;
      if (s == "-" || s == "|") {
        fds[i] = s == "|" ? unread[1] : -1;
        continue;
      }
      fds[i] = i == 0 ? ::open(path.c_str(), O_RDONLY)
                      : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fds[i] < 0) ::_exit(127);
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i] >= 0 && ::dup2(fds[i], i) < 0) ::_exit(127);
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i] > 2) ::close(fds[i]);
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Closed only now, because open() takes the lowest free number and an earlier close would let
    // another file land on it.
    for (int i = 0; i < 3; ++i) {
      if (streams[i] == "-") ::close(i);
    }
    if (in_child) in_child();
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(unread[1]);
}

// Ends and reaps a child that wait() was not called for, so a test that leaves early leaves no
// process behind. The capture directory is removed after this body, once the child is gone.
Child::~Child() {
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Call it once: it reaps the child. wait4 gives the resource usage of this child alone, and output
// is read only after it has ended.
ProcessRun Child::wait() {
  int wstatus = 0;
  struct rusage usage = {};
  ::wait4(pid_, &wstatus, 0, &usage);
  waited_ = true;
  const double seconds = now_seconds() - started_;
  Bytes out = read_file(capture_.path() + "/out"), err = read_file(capture_.path() + "/err");
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1,
          std::string(out.begin(), out.end()),
          std::string(err.begin(), err.end()),
          WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0,
          usage.ru_maxrss,
          seconds};
}

namespace {

ProcessRun run_with(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd, const std::vector<std::string>& env,
                    const Streams& streams) {
  return Child(program, args, cwd, env, streams).wait();
}

}  // namespace

ProcessRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::vector<std::string>& env) {
  return run_with(program, args, cwd, env, {"", "", ""});
}

ProcessRun run_orvane(const std::string& cwd, const std::vector<std::string>& env,
                      const std::vector<std::string>& args) {
  return run_program(orvane_binary(), args, cwd, env);
}

ProcessRun run_orvane_on(const Streams& streams, const std::string& cwd,
                         const std::vector<std::string>& env,
                         const std::vector<std::string>& args) {
  return run_with(orvane_binary(), args, cwd, env, streams);
}

// Record numbers count from 1. USERS record 3 starts at byte 800, and USERS.INF record 2 at 50 +
// 59 = 109. Both files must be in the map, as at() throws otherwise.
void expect_user_change(Files& files, std::uint16_t users_record, std::uint16_t inf_record,
                        const std::string& name, std::uint8_t security) {
  Bytes& users = files.at(kUsers);
  const std::size_t base = (users_record - 1) * 400u;
  patch(users, base, padded(name));
  users[base + 100] |= 0x01;  // dirty: a node holding the record reads it again
  patch(users, base + 107, {security});
  patch(users, base + 192, {0});
  patch(users, base + 398, {0, 0});
  patch(files.at(kUsersInf), kSampleInfFirst + (inf_record - 1) * kSampleInfRecordSize,
        padded(name));
}

// Here block is multiplied as it is, without subtracting 1, and the record number is stored low
// byte first. Block 2 with record 300 writes 1, 0 at offset 124 and 44, 1 at offset 184.
void expect_done(Files& files, std::uint16_t block, std::uint16_t record_number) {
  Bytes& list = files.at(kChangeList);
  patch(list, block * 62u, {1, 0});
  patch(list, block * 62u + 60,
        {static_cast<std::uint8_t>(record_number), static_cast<std::uint8_t>(record_number >> 8)});
}

}  // namespace orvane::test
