// HostPaths: the board's DOS paths, found on the Linux host.
//
// A DOS drive is a host directory, named in ORVANE_DRIVE_<LETTER>: with
// ORVANE_DRIVE_C=/srv/dos/c the path C:\PCB\MAIN\USERS is
// /srv/dos/c/PCB/MAIN/USERS. A path from the board's files resolves as DOS
// resolves it, and never leads above its drive's directory:
//   C:\X     from the root of drive C:;
//   C:X      from the current directory when it lies on drive C:, else from its root;
//   \X, /X   from the root of the current drive;
//   X        from the current directory, on the current drive;
// where the current drive is the mapped drive whose directory holds the
// current directory (the deepest, when several do). "." and ".." are
// applied by name before the host is asked, ".." stopping at the drive's
// root. A network path (\\server\share) names nothing. "\" and "/" both
// separate. Symbolic links inside a drive are followed, as the emulators do.
//
// A host path (the sysop's own command line, BEL.USE) is used as given when
// it has no drive.
//
// DOS names ignore case and host names do not: a component that does not
// exist as spelled is looked up ignoring ASCII case in its directory. Exactly
// one match is taken; several, and none exact, mean the path does not exist.
//
// Whatever names nothing, or cannot be opened, is told once on standard
// error, with the host path and the reason; so is a drive mapped to the
// host's root directory, whose paths can name any file of the host.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/mount_table.h"

namespace orvane {

// Where a path comes from, which decides how one without a drive is read.
enum class PathOrigin {
  kBoard,  // the board's files: resolved on the current drive, as DOS does
  kHost,   // typed in the host's shell, or a fixed name: a host path
};

class HostPaths {
 public:
  explicit HostPaths(Host& host) : host_(host) {}

  Host& host() { return host_; }

  // Drives known otherwise (an emulator's configuration), by upper-case
  // letter: ORVANE_DRIVE_<LETTER> still wins for its letter.
  void set_drives(std::map<char, std::string> drives) { drives_ = std::move(drives); }

  // The host path that `path` names: the existing entry when there is one,
  // else the path as spelled. nullopt when it can name nothing (an empty path,
  // an unmapped drive, no current drive, a network path, names that clash
  // ignoring case).
  std::optional<std::string> resolve(std::string_view path, PathOrigin origin = PathOrigin::kBoard);

  // Every host file that `path` names ignoring the case of its last name:
  // the one spelled so and each that differs only in case, in name order
  // (DOS programs on the host may leave both PCBOARD.SYS and pcboard.sys).
  // Empty when its directory cannot be found or none exists.
  std::vector<std::string> resolve_every_case(std::string_view path,
                                              PathOrigin origin = PathOrigin::kBoard);

  // Host::open_existing and Host::exists on the path that `path` names; a
  // failure is told on standard error.
  OpenResult open(std::string_view path, PathOrigin origin = PathOrigin::kBoard,
                  Access access = Access::kUpdate);
  bool exists(std::string_view path, PathOrigin origin = PathOrigin::kBoard);
  // For a run that only reads, on the path that `path` names: true when a
  // run that writes could open it for update; otherwise standard error is
  // told why, and that a run that writes could not.
  bool writable(std::string_view path, PathOrigin origin = PathOrigin::kBoard);

  // Whether any drive is mapped.
  bool any_drive();

  // The current directory as DOS names it ("C:\BELMARQ"), by the deepest
  // mapped drive that holds it; nullopt when none does.
  std::optional<std::string> dos_path_of_current_dir();

  // The letter of the mapped drive (the deepest) that holds the host path
  // `host_path` once its links are followed, whether or not it exists yet;
  // nullopt when it lies on none.
  std::optional<char> drive_of(const std::string& host_path);
  // The letter of a mapped drive whose root, or a directory inside it, is
  // a directory on the way to `host_path` (the same directory in the same
  // file system, by `mounts`: a bind mount shows it at a second place);
  // nullopt when none is.
  std::optional<char> drive_shown_at(const std::string& host_path, const MountTable& mounts);

  // The account a run switched to: its failures say "(as user NAME)".
  void set_account(std::string name) { account_ = std::move(name); }

  // The host path of `path` as the journal and the reports name it:
  // absolute when it can be, the path as spelled when it names nothing.
  std::string host_path(std::string_view path, PathOrigin origin);

 private:
  struct Mapped {
    std::string base;  // a drive's directory, "" for the host's root, or "."
    std::vector<std::string> components;
  };

  std::optional<Mapped> map(std::string_view path, PathOrigin origin);
  std::optional<std::string> drive_root(char letter);
  // The components of the absolute `path` below `root`; nullopt when it
  // does not lie inside.
  // `real_depth` (when given) gets the depth of the root's real directory.
  std::optional<std::vector<std::string>> below(const std::string& path, const std::string& root,
                                                std::size_t* real_depth = nullptr);
  std::optional<std::string> find_ignoring_case(const Mapped& mapped);
  // The existing directory `mapped` names, found as find_ignoring_case finds it.
  std::optional<std::string> resolve_dir(const Mapped& mapped);
  // The deepest mapped drive that holds the absolute `path` (the current
  // directory: the current drive), and the components below its root;
  // `letter` (when given) gets its letter.
  std::optional<Mapped> drive_holding(const std::string& path, char* letter);
  void tell_failure(std::string_view path, const std::string& host_path, int error,
                    const std::string& reason, std::string_view then = "");
  void warn_once(const std::string& message);

  Host& host_;
  std::map<char, std::string> drives_;
  std::set<std::string> warned_;
  std::set<char> checked_roots_;  // drives already checked for being the host's root
  std::string account_;           // the account switched to; "" when none
};

}  // namespace orvane
