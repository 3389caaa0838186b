#include "host/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace orvane {
namespace {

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
IdResult file_id(int fd, const char* path) {
  struct statx st;
  if (const int error = query(fd, path, STATX_INO, st)) return {std::nullopt, error};
  if (!(st.stx_mask & STATX_INO)) return {std::nullopt, ENOTSUP};
  return {FileId{(std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor, st.stx_ino}, 0};
}

// A record lock of `type` on `length` bytes at `offset`.
struct flock range_of(short type, std::uint64_t offset, std::uint64_t length) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  return range;
}

// A write lock of this open file description, released with it or when
// the Lock goes.
class RangeLock : public Lock {
 public:
  RangeLock(int fd, std::uint64_t offset, std::uint64_t length)
      : fd_(fd), offset_(offset), length_(length) {}
  // An unlock that fails leaves the lock to the file's close, which
  // releases every lock of its description.
  ~RangeLock() override {
    struct flock unlock = range_of(F_UNLCK, offset_, length_);
    ::fcntl(fd_, F_OFD_SETLK, &unlock);
  }
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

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

  IdResult id() override { return file_id(fd_, ""); }

  LockResult lock_range(std::uint64_t offset, std::uint64_t length) override {
    struct flock lock = range_of(F_WRLCK, offset, length);
    int result;
    do {
      result = ::fcntl(fd_, F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    // Another's lock is EAGAIN or, on some systems, EACCES: both are busy.
    if (result != 0) return {nullptr, errno == EACCES ? EWOULDBLOCK : errno};
    return {std::make_unique<RangeLock>(fd_, offset, length), 0};
  }

  LockHeld lock_held(std::uint64_t offset, std::uint64_t length) override {
    struct flock lock = range_of(F_WRLCK, offset, length);
    if (::fcntl(fd_, F_OFD_GETLK, &lock) != 0) return {false, errno};
    return {lock.l_type != F_UNLCK, 0};
  }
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

OpenResult PosixFiles::open_file(const std::string& path, Access access) {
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

OpenResult PosixFiles::open_append(const std::string& path, unsigned mode) {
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

OpenResult PosixFiles::write_access(const std::string& path) {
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

int PosixFiles::replace_file(const std::string& path, std::span<const std::uint8_t> data,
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

IdResult PosixFiles::id_of(const std::string& path) {
  return file_id(AT_FDCWD, path.c_str());
}

bool PosixFiles::exists(const std::string& path) {
  struct statx st;
  return !path.empty() && query(AT_FDCWD, path.c_str(), STATX_TYPE, st) == 0;
}

std::optional<std::vector<std::string>> PosixFiles::list_dir(const std::string& path) {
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

std::string PosixFiles::current_dir() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return ".";
  return buffer;
}

int PosixFiles::change_dir(const std::string& path) {
  return ::chdir(path.c_str()) == 0 ? 0 : errno;
}

std::optional<std::string> PosixFiles::real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (path.empty() || ::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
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

LockResult PosixFiles::lock_directory(const std::string& path) {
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

std::optional<PathMode> PosixFiles::mode_of(const std::string& path) {
  struct statx st;
  if (path.empty() || ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                              STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID, &st) != 0) {
    return std::nullopt;
  }
  return PathMode{st.stx_uid, st.stx_gid, st.stx_mode};
}

int PosixFiles::make_dir(const std::string& path, unsigned mode,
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

int PosixFiles::remove_dir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return errno;
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/')
    entry.pop_back();
  return sync_directory_of(entry);
}

namespace {

// The type of the entry `name` in the directory `dir`, a link itself and not
// what it names; 0 when it cannot be asked.
unsigned type_at(int dir, const char* name) {
  struct statx st;
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) return 0;
  return st.stx_mode & S_IFMT;
}

// What the descriptor `fd` says it is, asked once for all a check needs.
std::optional<PathMode> mode_of_fd(int fd) {
  struct statx st;
  if (query(fd, "", STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID, st) != 0) return std::nullopt;
  return PathMode{st.stx_uid, st.stx_gid, st.stx_mode};
}

}  // namespace

OpenResult PosixFiles::open_walked(const std::string& path, std::vector<WalkedEntry>& way) {
  way.clear();
  if (path.empty() || path[0] != '/') return {nullptr, EINVAL, "is not an absolute path"};
  std::vector<std::string> names;
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    std::string name = path.substr(at, end - at);
    if (name == "." || name == "..") return {nullptr, EINVAL, "names . or .. on its way"};
    if (!name.empty()) names.push_back(std::move(name));
    at = end + 1;
  }
  if (names.empty()) return refused_special(S_IFDIR);
  // Each directory held open by a descriptor that only finds names in it.
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {nullptr, errno, ""};
  std::string walked;
  OpenResult result;
  for (std::size_t i = 0;; ++i) {
    const std::optional<PathMode> mode = mode_of_fd(dir);
    if (!mode) {
      result = {nullptr, errno, ""};
      break;
    }
    way.push_back({walked.empty() ? "/" : walked, *mode});
    const bool last = i + 1 == names.size();
    walked += "/" + names[i];
    // A FIFO or device is never opened: opening one can block, or act.
    if (const unsigned type = last ? type_at(dir, names[i].c_str()) : 0;
        type != 0 && !S_ISLNK(type) && special_kind(type)) {
      result = refused_special(type);
      break;
    }
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                           : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next;
    do {
      next = ::openat(dir, names[i].c_str(), flags);
    } while (next < 0 && errno == EINTR);
    if (next < 0) {
      const int error = errno;
      // O_NOFOLLOW meets a link as ELOOP, O_DIRECTORY as ENOTDIR.
      const bool link = S_ISLNK(type_at(dir, names[i].c_str()));
      result = link ? OpenResult{nullptr, ELOOP, walked + " is a symbolic link"}
                    : OpenResult{nullptr, error, ""};
      break;
    }
    ::close(dir);
    dir = next;
    if (!last) continue;
    const std::optional<PathMode> file_mode = mode_of_fd(dir);
    if (!file_mode) {
      result = {nullptr, errno, ""};
      break;
    }
    way.push_back({walked, *file_mode});
    if (special_kind(file_mode->mode)) {
      result = refused_special(file_mode->mode);
      break;
    }
    if (::fcntl(dir, F_SETFL, 0) != 0) {
      result = {nullptr, errno, ""};
      break;
    }
    result = {std::make_unique<PosixFile>(dir), 0, ""};
    return result;
  }
  ::close(dir);
  return result;
}

}  // namespace orvane
