#include "commands/json_report.h"

#include <nlohmann/json.hpp>

namespace orvane {

void print_json(HostConsole& console, const nlohmann::json& report) {
  console.out(report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

nlohmann::json entry_json(const ChangeEntry& e) {
  return {
      {"block", e.block},
      {"name", e.name},
      {"users_record", e.users_record},
      {"level_before", e.level_before ? nlohmann::json(*e.level_before) : nlohmann::json(nullptr)},
      {"level_after", e.level_after},
      {"result", e.result},
      {"why", e.why}};
}

}  // namespace orvane
