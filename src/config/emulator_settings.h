// What an emulator's configuration says beyond its drives that decides
// whether the board keeps what a host program writes. DOSBox-X, with its
// [dos] share on (its default), turns the board's record locks into host
// locks; with [dos] file access tries at 0 (its default) it answers a
// node's re-read of a caller's USERS record at log-off from its own buffer
// filled at log-on, so that a level and dirty flag written on the host
// while the caller is on are lost at his log-off.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct EmulatorSettings {
  std::string file;       // the configuration read
  bool dosbox_x = false;  // it is DOSBox-X's: its name, or a setting only DOSBox-X has
  std::optional<long> file_access_tries;  // [dos] file access tries; nullopt when absent
  std::optional<bool> share;              // [dos] share; nullopt when absent
};

// The settings of the DOSBox configuration `text`, read from `file`: the
// last value of each in its [dos] sections.
EmulatorSettings dosbox_settings(std::string_view text, const std::string& file);

// What in `settings` loses changes on a board that is `networked`, each a
// sentence for the sysop with its remedy; none when nothing does.
std::vector<std::string> settings_that_lose_changes(const EmulatorSettings& settings,
                                                    bool networked);

}  // namespace orvane
