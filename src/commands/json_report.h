// The JSON a mode prints with --format=json: one object on standard output.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "host/host.h"

namespace orvane {

// Prints `report` as one line of JSON. Text that is not UTF-8 (a name's
// bytes, already made safe by Host::shown) is replaced, never refused.
void print_json(Host& host, const nlohmann::json& report);

}  // namespace orvane
