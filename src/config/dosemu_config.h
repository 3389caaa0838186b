// The drives a dosemu2 set-up gives, read as dosemu2 builds them.
//
// $_hdimage (the last of /etc/dosemu/dosemu.conf and the set-up's
// .dosemurc to set it; "+0 +1" by default) gives C:, D: and on, in order:
// "+0" is DIR/drive_c, a directory is that directory, "-N" skips N
// letters. A disk image, a device, "+1"/"+2" (dosemu2's own command
// directories, of a number of letters not known here) and anything after
// them are left out, with a note. LREDIR lines of the DOS start-up files on
// C: add drives only where $_lredir_paths allows their host path, as
// dosemu2 itself allows them (by default nowhere); such drives are marked
// as defined by a DOS file. $_hostfs_drives takes letters not known here:
// left out, with a note.
#pragma once

#include <string>
#include <string_view>

#include "config/drive_map.h"
#include "host/host.h"
#include "host/status.h"

namespace orvane {

// The LREDIR lines of a DOS start-up file's text, into `map`: only those
// whose host path `lredir_paths` (the value of $_lredir_paths) allows; "~"
// is `home`.
void parse_lredir_lines(std::string_view text, const std::string& file,
                        std::string_view lredir_paths, const std::string& home, DriveMap& map);

// Reads the drives of the dosemu2 set-up in `dir` ("" for HOME/.dosemu),
// with `home` the home of the account dosemu2 runs as. Fails when its
// configuration cannot be read.
Status read_dosemu_drives(Host& host, std::string dir, const std::string& home, DriveMap& map);

}  // namespace orvane
