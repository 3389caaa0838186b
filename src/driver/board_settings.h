// A board's settings, as its unit reads them: --board=NAME reads
// /etc/orvane/NAME.conf (ORVANE_CONFIG_DIR names another directory), so
// that a command by hand runs on the board as the timer does.
//
//   ORVANE_PCBOARD_DAT='C:\PCB\PCBoard.DAT'   the path, when none is given
//   ORVANE_BELMARQ=/srv/dos/c/BELMARQ        -C, when none is given
//   ORVANE_OPTIONS=--dosbox=FILE             options, split at blanks, first
//   ORVANE_DRIVE_C=/srv/dos/c                a drive, when the environment has none
//
// KEY=VALUE lines as systemd's EnvironmentFile= reads them: blank lines
// and lines starting with '#' pass, a value in single quotes is taken as
// it stands, backslashes included.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_wrapper.h"

namespace orvane {

inline constexpr const char* kBoardSettingsDir = ORVANE_CONFIG_DIR;

struct BoardSettings {
  std::string dat;
  std::string belmarq;
  std::vector<std::string> options;
  std::map<std::string, std::string> drives;  // by variable (ORVANE_DRIVE_C)
};

// Reads the settings of the board `name`. The file must be a regular file
// of root's or the run's own that nobody else may write: what it says is
// what root runs. Returns why not, for standard error; nullopt when read.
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
