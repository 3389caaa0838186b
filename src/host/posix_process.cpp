/*
 * Backs the host's process services with POSIX calls: environment and account lookups, the switch
 * to another user, pauses, clocks and stop signals. The shared state is stop_requested:
 * prepare_process installs note_stop, which stores the number of a signal that arrives, and
 * stop_signal and pause_ms read it. Catching such a signal does not end the run; a caller that has
 * seen one can finish its work and then call end_by_signal. account_named and owner_of yield the
 * pair of ids that become takes.
 */
#include "host/posix_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace orvane {
namespace {

// The signal that asked the run to stop; 0 while none has.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void note_stop(int signal) {
  stop_requested = signal;
}

}  // namespace

bool prepare_process() {
  // Going upwards keeps the lower descriptors filled. With 0 and 2 closed, 0 is opened for
  // reading, 1 is skipped and 2 is opened for writing.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one.
    int opened = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction action = {};
    ::sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_IGN) continue;  // nohup, or a job in the background
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume instead of failing with EINTR. nanosleep is not
    // restarted even so, which is how pause_ms gets to look at stop_requested.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
  return true;
}

// The default action must be back first, or raise would only run note_stop again; a blocked signal
// would stay pending, hence the unblocking. The fallback status follows the shell's convention:
// 143 for SIGTERM, which is 15.
void end_by_signal(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // should the signal not end it after all
}

namespace {

// A field of the password database's entry for `uid`.
std::optional<std::string> passwd_field(std::uint32_t uid, char* passwd::*field) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  // The entry's strings lie in the local buffer, so the field is copied out before that goes.
  return std::string(found->*field);
}

}  // namespace

std::optional<std::string> PosixProcess::user_name(std::uint32_t uid) {
  return passwd_field(uid, &passwd::pw_name);
}

std::optional<std::string> PosixProcess::home_of(std::uint32_t uid) {
  return passwd_field(uid, &passwd::pw_dir);
}

std::optional<std::string> PosixProcess::env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Unset gives nullopt, while a variable set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::uint32_t PosixProcess::effective_uid() {
  return ::geteuid();
}

std::optional<Account> PosixProcess::owner_of(const std::string& path) {
  // With no flags statx follows symbolic links, so the owner is that of the link's target.
  struct statx st;
  if (path.empty() || ::statx(AT_FDCWD, path.c_str(), 0, STATX_UID | STATX_GID, &st) != 0) {
    return std::nullopt;
  }
  return Account{st.stx_uid, st.stx_gid};
}

std::optional<Account> PosixProcess::account_named(const std::string& name) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return Account{found->pw_uid, found->pw_gid};
}

int PosixProcess::become(const Account& account, const std::string& name) {
  // The groups first, while the process may still change them; then the
  // user, for real, effective and saved ids alike, so that nothing can come
  // back. Root's group is never among them.
  std::vector<gid_t> groups(256);
  int count = static_cast<int>(groups.size());
  // A list too small fails and leaves the needed size in count: for 300 groups the first call sets
  // 300 and the second fills them. A failure that asks for no more room would loop forever, so it
  // ends with EINVAL.
  while (::getgrouplist(name.c_str(), account.gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()) || count > 65536) return EINVAL;
    groups.resize(static_cast<std::size_t>(count));
  }
  groups.resize(static_cast<std::size_t>(count));
  groups.erase(std::remove(groups.begin(), groups.end(), gid_t{0}), groups.end());
  // EPERM is let through: a process without the privilege keeps its groups, and the id changes
  // below decide whether it may go on.
  if (::setgroups(groups.size(), groups.data()) != 0 && errno != EPERM) return errno;
  // The group ids go before the user ids, since giving up root also gives up the right to change
  // groups.
  if (::setresgid(account.gid, account.gid, account.gid) != 0) return errno;
  if (::setresuid(account.uid, account.uid, account.uid) != 0) return errno;
  if (::geteuid() != account.uid || ::getegid() != account.gid) return EPERM;
  return 0;
}

int PosixProcess::stop_signal() {
  return stop_requested;
}

void PosixProcess::pause_ms(unsigned milliseconds) {
  struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep puts the time left back into wait, so after an unrelated signal the pause goes on
  // for the rest only. A stop signal that interrupts it ends it early.
  while (stop_requested == 0 && ::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::int64_t PosixProcess::utc_seconds() {
  return static_cast<std::int64_t>(::time(nullptr));
}

std::uint32_t PosixProcess::process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::uint64_t PosixProcess::monotonic_ms() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345. Setting the wall clock
  // does not move this clock, so differences between two readings hold.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace orvane
