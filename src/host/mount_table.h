// Where a directory lies in its file system, as the kernel's mount table
// (/proc/self/mountinfo) tells: a bind mount shows a directory of one file
// system at a second place, so that two paths that share no prefix may be
// the same directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/status.h"

namespace orvane {

// A directory's file system (its device, "8:1") and its path inside it.
struct FsPlace {
  std::string device;
  std::string path;
};

class MountTable {
 public:
  // The table of mountinfo's text; a line not in its form is passed over.
  static MountTable parse(std::string_view text);
  // Of the absolute path `path`, every link in it followed: the mount that
  // holds it (the last mounted of the deepest), and so its place.
  std::optional<FsPlace> place_of(const std::string& path) const;
  bool empty() const { return mounts_.empty(); }

 private:
  struct Mount {
    std::string device;
    std::string root;   // the mount's root, inside its file system
    std::string point;  // where it is mounted
  };
  std::vector<Mount> mounts_;  // in the table's order
};

// The mount table of this process, read through `host`.
Status read_mount_table(HostFiles& host, MountTable& table);

// Whether the place `inner` is `outer` or lies inside it.
bool lies_in(const FsPlace& inner, const FsPlace& outer);

}  // namespace orvane
