// The DOS drives an emulator's own configuration names, so that the sysop
// need not type them again as ORVANE_DRIVE_<LETTER>: DOSBox's
// (dosbox_config.h) and dosemu2's (dosemu_config.h), from the files the
// emulator reads, with "~" the home of the account it runs as.
#pragma once

#include <string>
#include <vector>

#include "config/dosbox_config.h"
#include "config/dosemu_config.h"
#include "config/drive_map.h"
#include "host/host.h"
#include "host/status.h"

namespace orvane {

// The configurations each DOSBox reads by default for the account whose
// home is `home`, in the order they are tried: 0.74-3's, Staging's, then
// DOSBox-X's newest. DOSBox's own ./dosbox.conf lies in the directory it
// is started in, which is not known, and is not among them.
std::vector<std::string> dosbox_default_configs(Host& host, const std::string& home);

// Reads the drives of DOSBox configuration `file` (empty: the first of
// dosbox_default_configs that exists), "~" being `home`. Fails when it
// cannot be read.
Status read_dosbox_drives(Host& host, std::string file, const std::string& home, DriveMap& map);

// The home of the account that owns `path` (the emulator's configuration
// file given), or of the account the run works as when `path` is empty.
std::string emulator_home(Host& host, const std::string& path);

}  // namespace orvane
