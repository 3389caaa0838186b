// --drives: the drive map a run would use, letter by letter.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "config/emulator_drives.h"
#include "host/host.h"
#include "host/host_paths.h"

namespace orvane {

// Prints each letter mapped, its directory, where that came from
// (ORVANE_DRIVE_<L>, which wins, or the emulator's configuration) and
// whether it exists. True when every one exists and at least one is mapped.
// With `json`, the same as an object: {"drives": [{"letter", "dir",
// "origin", "exists"}]}.
// Below the map: Belmarq's directory as DOS names it (the current
// directory), and the host file PCBoard.DAT `dat` names when given.
bool show_drives(HostPaths& paths, const DriveMap& drives, const std::string* dat,
                 nlohmann::json* json = nullptr);

}  // namespace orvane
