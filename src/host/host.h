// The host layer: everything the run asks of the operating system.
//
// The run reaches files, directories, the environment, the console and the
// clock only through a Host, so that a test can stand a fake or a faulty host
// in front of the real one, make any single operation fail and see every byte
// written. Errors are values: an errno, never an exception or an exit;
// what an errno means to a caller is told here (OpenResult::missing() and
// the like, all through error_code), so that no errno is tested above this
// layer. A Host is three
// interfaces by concern: its files and directories (HostFiles), the
// process (HostProcess) and the console (HostConsole).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What an error means to a caller: the one reading of an errno.
enum class ErrorCode {
  kNone,         // no error
  kMissing,      // nothing stands at the path, or a directory on the way to it is not one
  kDenied,       // the account may not
  kBusy,         // another process holds it
  kExists,       // it stands already
  kSystem,       // any other error of the system
  kBoard,        // no error of the system: what the board's files, or its sysop, said
  kAlreadyTold,  // told on standard error already, with nothing more to say
};

inline ErrorCode error_code(int error) {
  switch (error) {
    case 0:
      return ErrorCode::kNone;
    case ENOENT:
    case ENOTDIR:
      return ErrorCode::kMissing;
    case EACCES:
      return ErrorCode::kDenied;
    case EWOULDBLOCK:
      return ErrorCode::kBusy;
    case EEXIST:
      return ErrorCode::kExists;
    default:
      return ErrorCode::kSystem;
  }
}

// The result of a read or write at an offset. `done` counts the bytes moved;
// `error` is the errno that stopped the transfer, 0 when none did. A read that
// reaches the end of the file stops with done < length and error 0; so does a
// write the system took only part of.
struct IoResult {
  std::size_t done = 0;
  int error = 0;
};

struct SizeResult {
  std::uint64_t size = 0;
  int error = 0;
};

// A run of bytes that hold data, [start, end); what lies between runs is a
// hole, which reads as zeros. start is UINT64_MAX when no data follows.
struct DataRun {
  std::uint64_t start = 0;
  std::uint64_t end = UINT64_MAX;
};

// How a board file is opened: for update (the files the run edits, and those
// the board opens so), or only to read (what the run must see even when it
// cannot write it).
enum class Access { kUpdate, kRead };

// Which file a path or an open file is: its device and inode.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Which file a path or an open file is, or why that cannot be told: an
// errno (ENOENT: the path names nothing), or neither for a file that keeps
// no identity (a test's file in memory).
struct IdResult {
  std::optional<FileId> id;
  int error = 0;

  ErrorCode code() const { return error_code(error); }
  bool missing() const { return code() == ErrorCode::kMissing; }
};

// Which file, and as of when: its device and inode, its size and the time
// it was last written. A file replaced, or written in place, stamps anew.
struct FileStamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t written_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

class Lock;
struct LockResult;

// Whether another process holds a lock on a range of a file.
struct LockHeld {
  bool held = false;
  int error = 0;  // the errno of a query that failed; `held` is then unknown
};

// An open file. Closed when the object is destroyed.
class File {
 public:
  virtual ~File() = default;
  virtual IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  virtual IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
  virtual SizeResult size() = 0;
  // The first run of data at or after `offset`. A file system that keeps no
  // holes, or cannot tell, has data everywhere.
  virtual DataRun data_at(std::uint64_t offset) { return {offset, UINT64_MAX}; }
  // Makes every byte written so far durable; returns an errno or 0.
  virtual int sync() = 0;
  // Which file it is.
  virtual IdResult id() { return {}; }
  // Which file it is and as of when; nullopt when that cannot be told.
  virtual std::optional<FileStamp> stamp() { return std::nullopt; }
  // A write lock on `length` bytes at `offset`, owned by this open file (an
  // open-file-description lock, which conflicts with the classic record
  // locks other processes take), without waiting: busy() when another
  // process holds a lock on any of them. Released when the Lock is
  // destroyed. A file that keeps no locks (a test's, in memory) takes it.
  virtual LockResult lock_range(std::uint64_t offset, std::uint64_t length);
  // Whether another process holds a lock, of any kind, on any of `length`
  // bytes at `offset`.
  virtual LockHeld lock_held(std::uint64_t offset, std::uint64_t length) {
    (void)offset;
    (void)length;
    return {};
  }
};

struct OpenResult {
  std::unique_ptr<File> file;  // null when the open failed
  int error = 0;
  // Why, for the sysop, when the errno alone would mislead ("is a FIFO, not a
  // regular file"); empty when strerror(error) says it.
  std::string reason;

  ErrorCode code() const { return error_code(error); }
  bool missing() const { return code() == ErrorCode::kMissing; }
  bool denied() const { return code() == ErrorCode::kDenied; }
  // Why it failed, for the sysop.
  std::string why() const;
};

// An exclusive lock held until the object is destroyed.
class Lock {
 public:
  virtual ~Lock() = default;
};

struct LockResult {
  std::unique_ptr<Lock> lock;  // null when the lock was not taken
  int error = 0;

  ErrorCode code() const { return error_code(error); }
  // Another process holds it.
  bool busy() const { return code() == ErrorCode::kBusy; }
};

inline LockResult File::lock_range(std::uint64_t offset, std::uint64_t length) {
  (void)offset;
  (void)length;
  return {std::make_unique<Lock>(), 0};
}

// A user and group of the host, by number.
struct Account {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// Who owns a path, and its permission bits (with the sticky bit).
struct PathMode {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;  // st_mode: the type and the permission bits
};

// The permission bits of `mode`, with the sticky bit, as chmod takes them ("0755").
inline std::string permission_text(std::uint32_t mode) {
  char bits[8];
  std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(mode & 07777));
  return bits;
}

// An entry on the way down a path, as the descriptor opened on it says it
// is: a directory walked through, or the file at its end.
struct WalkedEntry {
  std::string path;
  PathMode mode;
};

// The errno of the first failed write to each console stream, 0 when none failed.
struct ConsoleErrors {
  int out = 0;
  int err = 0;
};

// The host in three parts by concern; a Host is all three. Each part is a
// virtual base, so that a host can take each part from its own class: a
// wrapper of one part (host_wrapper.h), a test's fake of another.

// Files and directories.
class HostFiles {
 public:
  virtual ~HostFiles() = default;

  // Opens an existing regular file, in binary, without creating it and
  // without any lock. Anything but a regular file (a directory, FIFO, device
  // or socket) is refused without being read. For update, a file none of
  // whose write-permission bits is set ("marked read-only") is refused too,
  // even where the process could write it.
  virtual OpenResult open_file(const std::string& path, Access access) = 0;
  OpenResult open_existing(const std::string& path) { return open_file(path, Access::kUpdate); }
  // Opens a regular file to append to, creating it with the permission bits
  // `mode` (less the umask) when it is missing and then making its directory
  // entry durable. Anything else in its place (a symbolic link, a directory,
  // a FIFO, a device, a socket) is refused without being opened. It reads
  // at any offset; every write lands at the end of the file, whatever
  // offset it names; sync() makes the data written durable.
  virtual OpenResult open_append(const std::string& path, unsigned mode) = 0;
  // Replaces the file at `path` whole with `data`, or makes it (permission
  // bits `mode`, less the umask): written beside it under another name,
  // made durable, then renamed over it, so that a crash leaves the old bytes
  // or the new, never a mix. What stood at `path` (a symbolic link
  // included) is replaced, never followed. Returns an errno or 0.
  virtual int replace_file(const std::string& path, std::span<const std::uint8_t> data,
                           unsigned mode) = 0;
  // Whether this process could open the existing regular file at `path` for
  // update, told without opening it: an errno (and why, as open_file says
  // it) or a null file with error 0.
  virtual OpenResult write_access(const std::string& path) = 0;
  // Which file `path` names now, its links followed (missing() when it
  // names none). A file renamed into the place of one held open is another
  // file.
  virtual IdResult id_of(const std::string& path) {
    (void)path;
    return {};
  }
  // True when the path names any existing entry, a directory included.
  virtual bool exists(const std::string& path) = 0;
  // The names in a directory, without "." and ".."; nullopt when it cannot be listed.
  virtual std::optional<std::vector<std::string>> list_dir(const std::string& path) = 0;
  virtual std::string current_dir() = 0;
  // Makes `path` the current directory; returns an errno or 0.
  virtual int change_dir(const std::string& path) = 0;
  // The path with every symbolic link, "." and ".." resolved; nullopt when it
  // does not exist.
  virtual std::optional<std::string> real_path(const std::string& path) = 0;

  // Takes an exclusive lock on a directory, without waiting. The lock
  // belongs to the directory itself, whichever path or symbolic link names it.
  virtual LockResult lock_directory(const std::string& path) = 0;

  // The owner, group and permission bits of a path, a symbolic link itself
  // and not what it names; nullopt when it cannot be queried.
  virtual std::optional<PathMode> mode_of(const std::string& path) = 0;
  // Makes the directory `path` with exactly the permission bits `mode` (the
  // umask aside), owned by `owner` when one is given, and makes its entry
  // durable. An entry already there, of any kind, is EEXIST and is left as
  // it is. Returns an errno or 0.
  virtual int make_dir(const std::string& path, unsigned mode,
                       const std::optional<Account>& owner) = 0;
  // Opens the regular file at the absolute `path` to read, walking down
  // from "/" one entry at a time, each directory opened before the next
  // name is looked up in it and no symbolic link followed (ELOOP, with the
  // link named in `reason`). `way` gets each directory walked through and
  // then the file, as what was opened says they are: a rename on the way
  // cannot change what a check of them says. A path with "." or ".." in it
  // is EINVAL.
  virtual OpenResult open_walked(const std::string& path, std::vector<WalkedEntry>& way) {
    (void)path;
    way.clear();
    return {nullptr, ENOSYS, ""};
  }
  // Removes the empty directory `path`; returns an errno or 0.
  virtual int remove_dir(const std::string& path) {
    (void)path;
    return ENOSYS;
  }
};

// The process: its environment, the accounts it is and may become, the
// signal that asks it to stop, its clocks and its number.
class HostProcess {
 public:
  virtual ~HostProcess() = default;

  // The value of an environment variable; nullopt when it is unset.
  virtual std::optional<std::string> env(const std::string& name) = 0;

  // The name and the home directory of the account `uid`; nullopt when the
  // password database has none.
  virtual std::optional<std::string> user_name(std::uint32_t uid) = 0;
  virtual std::optional<std::string> home_of(std::uint32_t uid) = 0;
  // Who the process is, and whom it may become.
  virtual std::uint32_t effective_uid() = 0;
  // The owner and group of a path; nullopt when it cannot be queried.
  virtual std::optional<Account> owner_of(const std::string& path) = 0;
  // The account of a user name, with its primary group; nullopt when unknown.
  virtual std::optional<Account> account_named(const std::string& name) = 0;
  // Becomes `account` (named `name`) for good: its primary group, its
  // supplementary groups from the group database (root's group 0 never
  // among them), then its user. Returns an errno or 0.
  virtual int become(const Account& account, const std::string& name) = 0;
  // The signal (SIGTERM, SIGINT or SIGHUP) that asked the run to stop, 0
  // while none has.
  virtual int stop_signal() = 0;

  // Waits, or less when a signal asks the run to stop.
  virtual void pause_ms(unsigned milliseconds) = 0;
  // Milliseconds on a clock that only moves forward.
  virtual std::uint64_t monotonic_ms() = 0;
  // Seconds since 1970-01-01 00:00 UTC, as the system clock says.
  virtual std::int64_t utc_seconds() = 0;
  // The process's number.
  virtual std::uint32_t process_id() = 0;
};

// How much a line on standard error matters, as syslog ranks it: the
// system journal keeps each line at its rank (sd-daemon(3)).
enum class Priority {
  kError = 3,    // a failure: the run did not do what it was asked
  kWarning = 4,  // a change, or a file, left for the sysop to look at
  kInfo = 6,     // a note
};

// The console.
class HostConsole {
 public:
  virtual ~HostConsole() = default;

  // Console. Standard output is unbuffered on a terminal and otherwise
  // buffered in blocks of 512 bytes until flush(). Standard error is not
  // buffered. A failed console write does not stop the run: it is kept for
  // console_errors(), and the run ends in failure once its files are done.
  virtual void out(std::string_view text) = 0;
  // Standard error, each line at `priority`.
  virtual void err_at(Priority priority, std::string_view text) = 0;
  void err(std::string_view text) { err_at(Priority::kError, text); }
  void warn(std::string_view text) { err_at(Priority::kWarning, text); }
  void note(std::string_view text) { err_at(Priority::kInfo, text); }
  virtual bool out_is_terminal() = 0;
  // True once a write to standard output failed (a closed pipe, a full
  // disk), told without flushing.
  virtual bool out_failed() = 0;
  virtual void flush() = 0;
  // What went wrong on the console so far, standard output's buffer flushed.
  virtual ConsoleErrors console_errors() = 0;
  // True when the console's character set is UTF-8.
  virtual bool console_utf8() = 0;

  // Text from the board's files, made safe for this console (console_text.h).
  std::string shown(std::string_view text);
};

class Host : public virtual HostFiles, public virtual HostProcess, public virtual HostConsole {};

}  // namespace orvane
