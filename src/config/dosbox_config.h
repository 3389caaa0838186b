// The drives a DOSBox (0.74-3, Staging, DOSBox-X) mounts from a
// configuration's [autoexec] sections, read as DOSBox runs them: in order,
// as a batch file, the first mount of a letter standing until a MOUNT -u.
//
// A drive is mapped only where every DOSBox would give that letter that
// directory and DOS could write it; every other mount is left out with a
// note naming the file, the line and why (a disk image, an overlay, a
// CD-ROM or read-only drive, a directory that does not exist or is not
// one, a path relative to the unknown directory DOSBox starts in, a line
// after EXIT or past a GOTO, IF or CALL, a letter already mounted). The map
// is the emulator's, or less, never another.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/drive_map.h"

namespace orvane {

// What a host path is.
// kUnreadable: a directory the run's account may not list.
enum class PathKind { kMissing, kDirectory, kUnreadable, kOther };

// What the reader asks of the host.
struct DosboxHost {
  std::string home;  // "~": the home of the account DOSBox runs as
  std::function<PathKind(const std::string&)> kind_of;
  // "~user": that account's home; nullopt when there is none.
  std::function<std::optional<std::string>(const std::string&)> home_of_user;
};

// The drives of a DOSBox configuration's text, read from `file` (for -pr
// and the origins).
DriveMap parse_dosbox_config(std::string_view text, const std::string& file,
                             const DosboxHost& host);

}  // namespace orvane
