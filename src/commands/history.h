// The runs a journal holds, one line each, for the sysop.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

// Tells, on the console, each run of the journal at the host path
// `journal_path`: its id, when it started, what it applied or put back,
// whether it ended or was cut short, and whether it was undone. With
// `board`, a run of another board's user files says so. A journal that
// does not exist holds no run. Fails when it cannot be read, or a line of
// it is damaged.
// With `json`, the same as an object: {"journal": PATH, "runs": [{"id",
// "started", "kind", "undoes", "applied", "journaled", "ended", "undone",
// "other_board"}], "torn_line": N or 0}.
Status show_history(HostPaths& paths, const std::string& journal_path, const BoardPaths* board,
                    nlohmann::json* json = nullptr);

}  // namespace orvane
