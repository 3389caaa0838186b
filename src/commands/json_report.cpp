/*
 * Serialises a report compactly and writes it, with a closing newline, through the host's output.
 */
#include "commands/json_report.h"

#include <nlohmann/json.hpp>

namespace orvane {

void print_json(Host& host, const nlohmann::json& report) {
  host.out(report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace orvane
