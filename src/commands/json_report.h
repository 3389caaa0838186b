// The JSON a mode prints with --format=json: one object on standard output.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "host/host.h"
#include "run/change_list.h"

namespace orvane {

// Prints `report` as one line of ASCII JSON. Text that is not UTF-8 is
// replaced, never refused: a name of the board's is given decoded
// (cp437_decoded).
void print_json(HostConsole& console, const nlohmann::json& report);

// A pending record's entry in the "changes" of a run's or --check's report.
nlohmann::json entry_json(const ChangeEntry& entry);

}  // namespace orvane
