#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace orvane {
namespace {

// The signal that asked the run to stop; 0 while none has.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void note_stop(int signal) {
  stop_requested = signal;
}

// The attributes named in `mask` of an open file or, with fd AT_FDCWD, of a
// path. Only what is asked for is asked: on Linux, a query of a file's
// times makes its next write store a fresh one, which turns the next sync
// into a journal commit; with 3 syncs per change that doubles the disk
// writes of a run.
int query(int fd, const char* path, unsigned mask, struct statx& out) {
  int flags = (path[0] == '\0') ? AT_EMPTY_PATH : 0;
  return ::statx(fd, path, flags, mask, &out) == 0 ? 0 : errno;
}

// Which file it is, asked for its inode alone: a query of its times would
// make its next write store a fresh time.
std::optional<FileId> file_id(int fd, const char* path) {
  struct statx st;
  if (query(fd, path, STATX_INO, st) != 0 || !(st.stx_mask & STATX_INO)) return std::nullopt;
  return FileId{(std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor, st.stx_ino};
}

class PosixFile : public File {
 public:
  // How writes land and what a sync makes durable.
  enum class Mode {
    kInPlace,  // each write at its offset; a sync makes data and attributes durable
    kAppend,   // each write at the end; a sync makes the data durable
  };

  explicit PosixFile(int fd, Mode mode = Mode::kInPlace) : fd_(fd), mode_(mode) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    IoResult result;
    while (result.done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + result.done, out.size() - result.done,
                          static_cast<off_t>(offset + result.done));
      if (n < 0) {
        if (errno == EINTR) continue;
        result.error = errno;
        break;
      }
      if (n == 0) break;  // end of file
      result.done += static_cast<std::size_t>(n);
    }
    return result;
  }

  IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    IoResult result;
    while (result.done < data.size()) {
      const std::size_t left = data.size() - result.done;
      ssize_t n = mode_ == Mode::kAppend ? ::write(fd_, data.data() + result.done, left)
                                         : ::pwrite(fd_, data.data() + result.done, left,
                                                    static_cast<off_t>(offset + result.done));
      if (n < 0) {
        if (errno == EINTR) continue;
        result.error = errno;
        break;
      }
      if (n == 0) break;  // the system took nothing: a short write
      result.done += static_cast<std::size_t>(n);
    }
    return result;
  }

  SizeResult size() override {
    struct statx st;
    if (int error = query(fd_, "", STATX_SIZE, st)) return {0, error};
    return {static_cast<std::uint64_t>(st.stx_size), 0};
  }

  std::optional<FileId> id() override { return file_id(fd_, ""); }
  std::optional<FileStamp> stamp() override {
    struct statx st;
    const unsigned want = STATX_INO | STATX_SIZE | STATX_MTIME;
    if (query(fd_, "", want, st) != 0 || (st.stx_mask & want) != want) return std::nullopt;
    return FileStamp{{(std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor, st.stx_ino},
                     st.stx_size,
                     st.stx_mtime.tv_sec * 1'000'000'000 + st.stx_mtime.tv_nsec};
  }

  DataRun data_at(std::uint64_t offset) override {
    const off_t start = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (start < 0) {
      if (errno == ENXIO) return {UINT64_MAX, UINT64_MAX};  // only a hole follows
      return {offset, UINT64_MAX};
    }
    const off_t end = ::lseek(fd_, start, SEEK_HOLE);
    return {static_cast<std::uint64_t>(start),
            end < 0 ? UINT64_MAX : static_cast<std::uint64_t>(end)};
  }

  int sync() override {
    while ((mode_ == Mode::kAppend ? ::fdatasync(fd_) : ::fsync(fd_)) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

 private:
  int fd_;
  Mode mode_;
};

// Writes all of `text`, keeping in `first_error` the errno that stopped it.
// A failed stream is not written again, so that one error is not met once
// per line.
void write_all_fd(int fd, std::string_view text, int& first_error) {
  if (first_error != 0) return;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      first_error = n < 0 ? errno : EIO;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What a file that is not a regular one is, for the sysop; nullptr for a regular file.
const char* special_kind(unsigned mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

OpenResult refused_special(unsigned mode) {
  return {nullptr, S_ISDIR(mode) ? EISDIR : EINVAL,
          std::string("is ") + special_kind(mode) + ", not a regular file"};
}

}  // namespace

bool prepare_process() {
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
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
  return true;
}

void end_by_signal(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // should the signal not end it after all
}

PosixHost::PosixHost() : out_tty_(::isatty(STDOUT_FILENO) == 1) {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  utf8_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

PosixHost::~PosixHost() {
  flush();
}

OpenResult PosixHost::open_file(const std::string& path, Access access) {
  if (path.empty()) return {nullptr, ENOENT, ""};
  // A FIFO or device is never opened: opening one can block, or act.
  struct statx named;
  if (int error = query(AT_FDCWD, path.c_str(), STATX_TYPE | STATX_INO, named)) {
    return {nullptr, error, ""};
  }
  if (special_kind(named.stx_mode)) return refused_special(named.stx_mode);
  int fd;
  do {
    fd = ::open(path.c_str(),
                (access == Access::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, errno, ""};
  // What was opened is what was checked, even if the name was replaced meanwhile.
  struct statx st;
  int error = query(fd, "", STATX_TYPE | STATX_MODE | STATX_INO, st);
  const char* kind = error == 0 ? special_kind(st.stx_mode) : nullptr;
  if (error == 0 && kind == nullptr &&
      (st.stx_ino != named.stx_ino || st.stx_dev_major != named.stx_dev_major ||
       st.stx_dev_minor != named.stx_dev_minor)) {
    error = EAGAIN;
  }
  if (error == 0 && kind == nullptr && ::fcntl(fd, F_SETFL, 0) != 0) error = errno;
  if (error != 0 || kind != nullptr) {
    ::close(fd);
    return kind ? refused_special(st.stx_mode) : OpenResult{nullptr, error, ""};
  }
  // Root may open anything; a file without any write bit is still "marked read-only".
  if (access == Access::kUpdate && (st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ::close(fd);
    return {nullptr, EACCES, "has no write permission bit (it is marked read-only)"};
  }
  return {std::make_unique<PosixFile>(fd), 0, ""};
}

namespace {

// Makes the entries of the directory that holds `path` durable; an errno or 0.
int sync_directory_of(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = 0;
  if (dir_fd < 0 || ::fsync(dir_fd) != 0) error = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  return error;
}

}  // namespace

OpenResult PosixHost::open_append(const std::string& path, unsigned mode) {
  if (path.empty()) return {nullptr, ENOENT, ""};
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct statx named;
    const int missing = ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &named);
    if (missing != 0 && errno != ENOENT) return {nullptr, errno, ""};
    if (missing == 0) {
      if (S_ISLNK(named.stx_mode))
        return {nullptr, ELOOP, "is a symbolic link, not a regular file"};
      if (special_kind(named.stx_mode)) return refused_special(named.stx_mode);
    }
    int fd;
    do {
      fd = missing == 0
               ? ::open(path.c_str(), kFlags)
               : ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && missing != 0 && errno == EEXIST) continue;  // made meanwhile: look again
    if (fd < 0)
      return {nullptr, errno, errno == ELOOP ? "is a symbolic link, not a regular file" : ""};
    struct statx st;
    int error = query(fd, "", STATX_TYPE, st);
    if (error == 0 && special_kind(st.stx_mode)) {
      ::close(fd);
      return refused_special(st.stx_mode);
    }
    if (error == 0 && ::fcntl(fd, F_SETFL, O_APPEND) != 0) error = errno;
    // A new file's name must survive a crash as its lines do.
    if (error == 0 && missing != 0) error = sync_directory_of(path);
    if (error != 0) {
      ::close(fd);
      return {nullptr, error, ""};
    }
    return {std::make_unique<PosixFile>(fd, PosixFile::Mode::kAppend), 0, ""};
  }
  return {nullptr, EAGAIN, ""};
}

OpenResult PosixHost::write_access(const std::string& path) {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_MODE, &st) != 0)
    return {nullptr, errno, ""};
  if (special_kind(st.stx_mode)) return refused_special(st.stx_mode);
  if ((st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return {nullptr, EACCES, "has no write permission bit (it is marked read-only)"};
  }
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return {nullptr, errno, ""};
  return {nullptr, 0, ""};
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
  return std::string(found->*field);
}

}  // namespace

std::optional<std::string> PosixHost::user_name(std::uint32_t uid) {
  return passwd_field(uid, &passwd::pw_name);
}

std::optional<std::string> PosixHost::home_of(std::uint32_t uid) {
  return passwd_field(uid, &passwd::pw_dir);
}

int PosixHost::replace_file(const std::string& path, std::span<const std::uint8_t> data,
                            unsigned mode) {
  if (path.empty()) return ENOENT;
  const std::string temp = path + ".new-" + std::to_string(::getpid());
  ::unlink(temp.c_str());  // a crashed run's, or nothing
  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int error = 0;
  for (std::size_t done = 0; error == 0 && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  // The new name must survive a crash as the bytes do.
  return sync_directory_of(path);
}

std::optional<FileId> PosixHost::id_of(const std::string& path) {
  return file_id(AT_FDCWD, path.c_str());
}

bool PosixHost::exists(const std::string& path) {
  struct statx st;
  return !path.empty() && query(AT_FDCWD, path.c_str(), STATX_TYPE, st) == 0;
}

std::optional<std::vector<std::string>> PosixHost::list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

std::string PosixHost::current_dir() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return ".";
  return buffer;
}

int PosixHost::change_dir(const std::string& path) {
  return ::chdir(path.c_str()) == 0 ? 0 : errno;
}

std::optional<std::string> PosixHost::real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (path.empty() || ::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

std::optional<std::string> PosixHost::env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

class DirectoryLock : public Lock {
 public:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  ~DirectoryLock() override { ::close(fd_); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_;
};

}  // namespace

LockResult PosixHost::lock_directory(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, errno};
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    return {nullptr, error};
  }
  return {std::make_unique<DirectoryLock>(fd), 0};
}

std::uint32_t PosixHost::effective_uid() {
  return ::geteuid();
}

std::optional<Account> PosixHost::owner_of(const std::string& path) {
  struct statx st;
  if (path.empty() || query(AT_FDCWD, path.c_str(), STATX_UID | STATX_GID, st) != 0) {
    return std::nullopt;
  }
  return Account{st.stx_uid, st.stx_gid};
}

std::optional<Account> PosixHost::account_named(const std::string& name) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return Account{found->pw_uid, found->pw_gid};
}

std::optional<PathMode> PosixHost::mode_of(const std::string& path) {
  struct statx st;
  if (path.empty() || ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                              STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID, &st) != 0) {
    return std::nullopt;
  }
  return PathMode{st.stx_uid, st.stx_gid, st.stx_mode};
}

int PosixHost::become(const Account& account, const std::string& name) {
  // The groups first, while the process may still change them; then the
  // user, for real, effective and saved ids alike, so that nothing can come
  // back. Root's group is never among them.
  std::vector<gid_t> groups(256);
  int count = static_cast<int>(groups.size());
  while (::getgrouplist(name.c_str(), account.gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()) || count > 65536) return EINVAL;
    groups.resize(static_cast<std::size_t>(count));
  }
  groups.resize(static_cast<std::size_t>(count));
  groups.erase(std::remove(groups.begin(), groups.end(), gid_t{0}), groups.end());
  if (::setgroups(groups.size(), groups.data()) != 0 && errno != EPERM) return errno;
  if (::setresgid(account.gid, account.gid, account.gid) != 0) return errno;
  if (::setresuid(account.uid, account.uid, account.uid) != 0) return errno;
  if (::geteuid() != account.uid || ::getegid() != account.gid) return EPERM;
  return 0;
}

int PosixHost::stop_signal() {
  return stop_requested;
}

void PosixHost::out(std::string_view text) {
  if (out_tty_) {
    write_all_fd(STDOUT_FILENO, text, errors_.out);
    return;
  }
  out_buffer_.append(text);
  if (out_buffer_.size() >= kOutBlock) {
    std::size_t whole = out_buffer_.size() - out_buffer_.size() % kOutBlock;
    write_all_fd(STDOUT_FILENO, std::string_view(out_buffer_).substr(0, whole), errors_.out);
    out_buffer_.erase(0, whole);
  }
}

void PosixHost::err(std::string_view text) {
  write_all_fd(STDERR_FILENO, text, errors_.err);
}

bool PosixHost::out_is_terminal() {
  return out_tty_;
}

void PosixHost::flush() {
  write_all_fd(STDOUT_FILENO, out_buffer_, errors_.out);
  out_buffer_.clear();
}

ConsoleErrors PosixHost::console_errors() {
  flush();
  return errors_;
}

void PosixHost::pause_ms(unsigned milliseconds) {
  struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (stop_requested == 0 && ::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::int64_t PosixHost::utc_seconds() {
  return static_cast<std::int64_t>(::time(nullptr));
}

std::uint32_t PosixHost::process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::uint64_t PosixHost::monotonic_ms() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

int PosixHost::make_dir(const std::string& path, unsigned mode,
                        const std::optional<Account>& owner) {
  if (path.empty()) return ENOENT;
  // Made closed to all but its maker, then handed over: nobody else can
  // reach it between the two.
  if (::mkdir(path.c_str(), 0700) != 0) return errno;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (error == 0 && owner && ::fchown(fd, owner->uid, owner->gid) != 0) error = errno;
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (fd >= 0) ::close(fd);
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/')
    entry.pop_back();
  if (error == 0) error = sync_directory_of(entry);
  // Not left half made, root's, for a later run to refuse.
  if (error != 0) ::rmdir(path.c_str());
  return error;
}

int PosixHost::remove_dir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return errno;
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/')
    entry.pop_back();
  return sync_directory_of(entry);
}

}  // namespace orvane
