// A board's settings: --board=NAME reads /etc/orvane/NAME.conf
// (ORVANE_CONFIG_DIR names another directory). The timer's service runs
// orvane --quiet --board=NAME, so that orvane alone reads the file and a
// command by hand runs on the board as the timer does.
//
//   ORVANE_PCBOARD_DAT=C:\PCB\PCBoard.DAT    the path, when none is given
//   ORVANE_BELMARQ=/srv/dos/c/BELMARQ        -C, when none is given
//   ORVANE_OPTIONS=--dosbox=FILE             options, split at blanks, first
//   ORVANE_DRIVE_C=/srv/dos/c                a drive, when the environment has none
//
// NAME=VALUE lines; blank lines and lines starting with '#' or ';' pass. A
// value is taken as it stands, backslashes included, or from between
// single or double quotes. What systemd's EnvironmentFile= (which read
// these files once) would read otherwise is refused with its line: a
// value or a comment ending in a backslash, text after a closing quote,
// \\ \$ \` between double quotes, a '#' after a blank in an unquoted value.
// So is a name that is no setting, and a NUL or other control byte.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/host_wrapper.h"

namespace orvane {

struct BoardSettings {
  std::string dat;
  std::string belmarq;
  std::vector<std::string> options;
  std::map<std::string, std::string> drives;  // by variable (ORVANE_DRIVE_C)
};

// The settings in `text`; why not, as "line N: what, and the fix".
std::optional<std::string> parse_board_settings(std::string_view text, BoardSettings& settings);

// Reads the settings of the board `name`. A run as root takes them only
// from a regular file of root's, an account's run from root's or its own,
// that nobody else may write, in directories nobody else may change: the
// file is opened once, walked down to without following a link, and
// what was opened is checked. Returns why not, for standard error;
// nullopt when read.
std::optional<std::string> read_board_settings(Host& host, const std::string& name,
                                               BoardSettings& settings);

// A process whose environment names the settings' drives, where it names none.
class SettingsEnv : public ProcessWrapper {
 public:
  SettingsEnv(HostProcess& inner, const std::map<std::string, std::string>& drives)
      : ProcessWrapper(inner), drives_(drives) {}
  std::optional<std::string> env(const std::string& name) override {
    if (std::optional<std::string> value = inner_process_.env(name)) return value;
    const auto it = drives_.find(name);
    if (it == drives_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const std::map<std::string, std::string>& drives_;
};

}  // namespace orvane
