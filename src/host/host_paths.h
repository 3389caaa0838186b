// HostPaths: the board's DOS paths, found on the Linux host.
//
// A DOS path has a drive: a letter and ":" as its first two characters. The
// drive names the host directory in ORVANE_DRIVE_<LETTER>, so with
// ORVANE_DRIVE_C=/srv/dos/c the path C:\PCB\MAIN\USERS is
// /srv/dos/c/PCB/MAIN/USERS. A drive-relative path (C:USERS) is taken from the
// current directory when that lies inside the drive's directory, else from the
// drive's directory. A path without a drive is a host path, relative to the
// current directory unless it starts with a separator. "\" and "/" both separate.
//
// DOS names ignore case and host names do not: a component that does not
// exist as spelled is looked up ignoring ASCII case in its directory. Exactly
// one match is taken; several, and none exact, mean the path does not exist.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace orvane {

class HostPaths {
 public:
  explicit HostPaths(Host& host) : host_(host) {}

  Host& host() { return host_; }

  // The host path that `path` names: the existing entry when there is one,
  // else the path as spelled. nullopt when it can name nothing (an empty path,
  // an unmapped drive, names that clash ignoring case).
  std::optional<std::string> resolve(std::string_view path);

  // Host::open_existing and Host::exists on the path that `path` names.
  OpenResult open(std::string_view path);
  bool exists(std::string_view path);

 private:
  struct Mapped {
    std::string base;  // "" for the host's root directory
    std::vector<std::string> components;
  };

  std::optional<Mapped> map(std::string_view path);
  std::optional<std::string> find_ignoring_case(const Mapped& mapped);
  void warn_once(const std::string& message);

  Host& host_;
  std::set<std::string> warned_;
};

}  // namespace orvane
