#include "config/emulator_settings.h"

#include <cstdlib>

#include "config/drive_map.h"

namespace orvane {

EmulatorSettings dosbox_settings(std::string_view text, const std::string& file) {
  EmulatorSettings settings;
  settings.file = file;
  const std::string name = lower_ascii(file.substr(file.find_last_of('/') + 1));
  settings.dosbox_x = name.rfind("dosbox-x", 0) == 0;
  bool in_dos = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_dos = lower_ascii(line.substr(0, line.find(']') + 1)) == "[dos]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_dos || equals == std::string_view::npos) continue;
    const std::string key = lower_ascii(trimmed_blanks(line.substr(0, equals)));
    const std::string value = lower_ascii(trimmed_blanks(line.substr(equals + 1)));
    if (key == "file access tries") {
      settings.dosbox_x = true;
      char* end = nullptr;
      const long tries = std::strtol(value.c_str(), &end, 10);
      settings.file_access_tries =
          !value.empty() && end && *end == '\0' ? std::optional<long>(tries) : std::nullopt;
    } else if (key == "share") {
      settings.dosbox_x = true;
      if (value == "true" || value == "1" || value == "on") settings.share = true;
      if (value == "false" || value == "0" || value == "off") settings.share = false;
    }
  }
  return settings;
}

std::vector<std::string> settings_that_lose_changes(const EmulatorSettings& settings,
                                                    bool networked) {
  std::vector<std::string> lost;
  if (!settings.dosbox_x || !networked) return lost;
  if (settings.file_access_tries.value_or(0) <= 0) {
    lost.push_back(
        "DOSBox-X's [dos] file access tries is " +
        (settings.file_access_tries ? std::to_string(*settings.file_access_tries)
                                    : std::string("absent (0)")) +
        ": a node reads a caller's USERS record again at his log-off from DOSBox-X's own "
        "buffer, so a change written while he is on is lost then; set file access tries=3");
  }
  if (settings.share == false) {
    lost.push_back(
        "DOSBox-X's [dos] share is false: the board's record locks are not the host's, so a "
        "run cannot see the board writing a record; set share=true");
  }
  return lost;
}

}  // namespace orvane
