// The DOS drives an emulator's own configuration names, so that the sysop
// need not type them again as ORVANE_DRIVE_<LETTER>.
//
// DOSBox (0.74-3, Staging, DOSBox-X): the MOUNT commands of the [autoexec]
// sections, in order; a later MOUNT of a letter replaces an earlier one and
// MOUNT -u removes it. Paths may be double-quoted, options may follow them,
// "~" is the home directory and -pr makes a path relative to the
// configuration file's directory. IMGMOUNT drives (disk images) and other
// relative paths (whose base is the directory DOSBox was started in) cannot
// be used: they are noted and left out.
//
// dosemu2: C: is DIR/drive_c; the directories that $_hdimage lists in its
// configuration files (/etc/dosemu/dosemu.conf, DIR/dosemurc,
// DIR/.dosemurc; "drives/*" for each directory in DIR/drives) take D:, E:
// and on, in order; LREDIR X: PATH lines of the DOS start-up files on C:
// (FDCONFIG.SYS, AUTOEXEC.BAT, FDAUTO.BAT, any case) add more.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/status.h"

namespace orvane {

struct DriveSource {
  std::string dir;     // the host directory
  std::string origin;  // where it was read: "FILE line N"
};

struct DriveMap {
  std::map<char, DriveSource> drives;  // by upper-case letter
  std::vector<std::string> notes;      // what was left out, and why, for standard error
};

// The drives of a DOSBox configuration's text, read from `file` (for -pr
// and the origins), with `home` for "~".
DriveMap parse_dosbox_config(std::string_view text, const std::string& file,
                             const std::string& home);

// The LREDIR lines of a DOS start-up file's text, into `map`.
void parse_lredir_lines(std::string_view text, const std::string& file, DriveMap& map);

// The configurations DOSBox reads by default, in the order they are tried:
// ./dosbox.conf, then each emulator's file in the user's home.
std::vector<std::string> dosbox_default_configs(Host& host);

// Reads the drives of DOSBox configuration `file` (empty: the first of
// dosbox_default_configs that exists). Fails when it cannot be read.
Status read_dosbox_drives(Host& host, std::string file, DriveMap& map);

// Reads the drives of a dosemu2 set-up in `dir` (empty: ~/.dosemu). Fails
// when its drive C: directory does not exist.
Status read_dosemu_drives(Host& host, std::string dir, DriveMap& map);

}  // namespace orvane
