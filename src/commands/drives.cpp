#include "commands/drives.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane {

bool show_drives(HostPaths& paths, const DriveMap& drives, const std::string* dat,
                 nlohmann::json* json) {
  Host& host = paths.host();
  std::string text;
  if (json) *json = {{"drives", nlohmann::json::array()}};
  bool all_there = true;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("ORVANE_DRIVE_") + letter;
    std::optional<std::string> dir = host.env(variable);
    std::string origin = variable;
    bool dos_side = false;
    if (!dir || dir->empty()) {
      const auto found = drives.drives.find(letter);
      if (found == drives.drives.end()) continue;
      dir = found->second.dir;
      origin = found->second.origin;
      dos_side = found->second.dos_side;
    }
    const bool there = host.exists(*dir);
    all_there = all_there && there;
    text += std::string(1, letter) + ":  " + host.shown(*dir) + "  (" + host.shown(origin) +
            (dos_side ? ", a DOS start-up file" : "") + ")  " + (there ? "exists" : "missing") +
            "\n";
    if (json) {
      (*json)["drives"].push_back({{"letter", std::string(1, letter)},
                                   {"dir", host.shown(*dir)},
                                   {"origin", host.shown(origin)},
                                   {"dos_side", dos_side},
                                   {"exists", there}});
    }
  }
  if (text.empty()) {
    host.out(
        "No drive is mapped: set ORVANE_DRIVE_<LETTER>, or name the emulator's configuration "
        "with --dosbox or --dosemu.\n");
    return false;
  }
  const std::optional<std::string> belmarq = paths.dos_path_of_current_dir();
  text += "Belmarq's directory " + host.shown(host.current_dir()) + ": " +
          (belmarq ? host.shown(*belmarq) : std::string("on no drive of the map")) + "\n";
  if (dat) {
    text += "PCBoard.DAT " + host.shown(*dat) + ": " +
            host.shown(paths.host_path(*dat, PathOrigin::kHost)) + "\n";
  }
  for (const std::string& unsearched : drives.unsearched)
    text += "Not searched: " + host.shown(unsearched) + "\n";
  // The board is not read here: what would lose a networked board's changes.
  if (drives.settings) {
    for (const std::string& lost : settings_that_lose_changes(*drives.settings, true))
      text += "On a networked board: " + host.shown(drives.settings->file) + ": " + lost + "\n";
  }
  if (json) {
    (*json)["belmarq"] = belmarq ? nlohmann::json(host.shown(*belmarq)) : nlohmann::json(nullptr);
    if (dat) (*json)["dat"] = host.shown(paths.host_path(*dat, PathOrigin::kHost));
  }
  host.out(text);
  return all_there && belmarq.has_value();
}

}  // namespace orvane
