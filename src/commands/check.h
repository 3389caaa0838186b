// The board's user files, checked as a whole: what a sysop needs to see
// before a refusal names one record at a time.
//
// The check reads the name index, USERS, USERS.INF, BEL.USE and the node
// status file, each only to read and in large blocks, and never writes. It
// reports one line per finding, with its file and record numbers, at most
// 20 of a kind and then their count; then what a run would do with each
// pending change, and who is on which node; then the advice.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "config/board_config.h"
#include "config/emulator_settings.h"
#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

struct CheckResult {
  std::uint64_t findings = 0;  // what is wrong; 0 when nothing is
  // With --format=json, the report as an object (when not null): {"findings":
  // N, "files": [LINE], "kinds": [{"kind", "finding", "count", "lines"}],
  // "advice": [LINE]}, a kind's lines at most 20, as the text shows them.
  nlohmann::json* json = nullptr;
  // "--journal=FILE" when the command line named the journal, for the
  // commands the check tells; empty for the board's own.
  std::string journal_option;
};

// Checks the board that `board` describes, BEL.USE in the current
// directory and, when there is one, the journal at the host path `journal`
// (changes written back since their run), and prints the report; a pending
// change is judged as a run would judge it, with `allow_sysop_level` as a
// run has it, and the settings of the emulator's configuration read
// (when one was) that lose what a run writes. Fails, with the
// run's message, when a file that exists cannot be opened or read: a check
// that could not look never says that nothing is wrong.
Status check_board(HostPaths& paths, const BoardPaths& board, bool allow_sysop_level,
                   const std::string& journal, const std::optional<EmulatorSettings>& settings,
                   CheckResult& result);

}  // namespace orvane
