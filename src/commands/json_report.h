// The JSON a mode prints with --format=json: one object on standard output.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "host/host.h"
#include "run/change_list.h"

namespace orvane {

// Prints `report` as one line of JSON. Text that is not UTF-8 (a name's
// bytes, already made safe by HostConsole::shown) is replaced, never refused.
void print_json(HostConsole& console, const nlohmann::json& report);

// A pending record's entry in the "changes" of a run's or --check's report.
nlohmann::json entry_json(const ChangeEntry& entry);

}  // namespace orvane
