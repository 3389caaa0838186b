#include "commands/drives.h"

#include <optional>

#include <nlohmann/json.hpp>
#include <string>

namespace orvane {

bool show_drives(Host& host, const DriveMap& drives, nlohmann::json* json) {
  std::string text;
  if (json) *json = {{"drives", nlohmann::json::array()}};
  bool all_there = true;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("ORVANE_DRIVE_") + letter;
    std::optional<std::string> dir = host.env(variable);
    std::string origin = variable;
    if (!dir || dir->empty()) {
      const auto found = drives.drives.find(letter);
      if (found == drives.drives.end()) continue;
      dir = found->second.dir;
      origin = found->second.origin;
    }
    const bool there = host.exists(*dir);
    all_there = all_there && there;
    text += std::string(1, letter) + ":  " + host.shown(*dir) + "  (" + host.shown(origin) + ")  " +
            (there ? "exists" : "missing") + "\n";
    if (json) {
      (*json)["drives"].push_back({{"letter", std::string(1, letter)},
                                   {"dir", host.shown(*dir)},
                                   {"origin", host.shown(origin)},
                                   {"exists", there}});
    }
  }
  if (text.empty()) {
    host.out(
        "No drive is mapped: set ORVANE_DRIVE_<LETTER>, or name the emulator's configuration "
        "with --dosbox or --dosemu.\n");
    return false;
  }
  host.out(text);
  return all_there;
}

}  // namespace orvane
