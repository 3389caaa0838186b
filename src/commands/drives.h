// --drives: the drive map a run would use, letter by letter.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "config/emulator_drives.h"
#include "host/host.h"

namespace orvane {

// Prints each letter mapped, its directory, where that came from
// (ORVANE_DRIVE_<L>, which wins, or the emulator's configuration) and
// whether it exists. True when every one exists and at least one is mapped.
// With `json`, the same as an object: {"drives": [{"letter", "dir",
// "origin", "exists"}]}.
bool show_drives(Host& host, const DriveMap& drives, nlohmann::json* json = nullptr);

}  // namespace orvane
