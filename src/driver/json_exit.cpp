#include "driver/json_exit.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commands/json_report.h"
#include "driver/exit_status.h"

namespace orvane {
namespace {

// More than a report of 10,000 console lines holds.
constexpr std::size_t kMaxHeld = 64 * 1024 * 1024;
constexpr std::size_t kMaxErrors = 64 * 1024;

// The text's lines, the last one ended even when its text was not.
nlohmann::json lines_of(std::string_view text) {
  nlohmann::json lines = nlohmann::json::array();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(std::string(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Standard error's text, less each line's "orvane: ".
std::string cause_of(std::string_view text) {
  std::string cause;
  for (const nlohmann::json& line : lines_of(text)) {
    std::string_view l = line.get_ref<const std::string&>();
    if (l.substr(0, 8) == "orvane: ") l.remove_prefix(8);
    if (l.empty()) continue;
    if (!cause.empty()) cause += '\n';
    cause += l;
  }
  return cause;
}

}  // namespace

void JsonOnExit::out(std::string_view text) {
  out_.append(text.substr(0, kMaxHeld - std::min(out_.size(), kMaxHeld)));
}

void JsonOnExit::err_at(Priority priority, std::string_view text) {
  ConsoleWrapper::err_at(priority, text);
  err_.append(text.substr(0, kMaxErrors - std::min(err_.size(), kMaxErrors)));
}

void JsonOnExit::print(HostConsole& to, int status, bool failed) {
  // A mode's report is one object on one line, and nothing else.
  nlohmann::json report = nlohmann::json::parse(out_, nullptr, false, /*ignore_comments=*/false);
  const bool reported = report.is_object();
  if (!reported) report = {{"lines", lines_of(out_)}};
  report["exit_status"] = status;
  // The cause, as standard error gave it, before the console's words for
  // it: a run that did its work has none.
  if (failed) {
    std::string cause = cause_of(err_);
    if (report.contains("error") && report["error"].is_string()) {
      const std::string said = report["error"].get<std::string>();
      cause = cause.empty() ? said : cause + "\n" + said;
    }
    while (!cause.empty() && cause.back() == '\n')
      cause.pop_back();
    // A quiet run that found another at work says nothing of it on
    // standard error; its object still says why it did nothing.
    if (cause.empty() && status == kExitBusy) cause = "another run is working on this directory";
    report["error"] = cause.empty() ? nlohmann::json(nullptr) : nlohmann::json(cause);
  } else if (!report.contains("error")) {
    report["error"] = nullptr;
  }
  print_json(to, report);
}

}  // namespace orvane
