#include "commands/json_report.h"

#include <nlohmann/json.hpp>

#include "host/console_text.h"

namespace orvane {

void print_json(HostConsole& console, const nlohmann::json& report) {
  // ASCII alone: every control byte, 0x7F among them, and every character
  // past it as a \u escape, so that no terminal or log acts on one.
  console.out(report.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n");
}

nlohmann::json entry_json(const ChangeEntry& e) {
  return {
      {"block", e.block},
      {"name", cp437_decoded(e.name)},
      {"users_record",
       e.users_record == 0 ? nlohmann::json(nullptr) : nlohmann::json(e.users_record)},
      {"level_before", e.level_before ? nlohmann::json(*e.level_before) : nlohmann::json(nullptr)},
      {"level_after", e.level_after},
      {"result", e.result},
      {"why", e.why}};
}

}  // namespace orvane
