// What each mode needs and does, as one table the driver walks: each rule
// that differs from mode to mode is a column of it.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "config/board_config.h"
#include "config/drive_map.h"
#include "driver/command_line.h"
#include "host/host_paths.h"
#include "host/status.h"
#include "run/change_list.h"

namespace orvane {

// What a run found, for its exit status and its report.
struct RunResult {
  ChangeSummary changes;           // what the change phase found
  std::uint64_t findings = 0;      // what --check found wrong
  nlohmann::json* json = nullptr;  // with --format=json, the mode's report
  bool keeps_root = false;         // the run works with root's rights
  // An undo or a reapply a signal stopped: what is left of it to say ("" when none).
  std::string stopped_with;
};

// What a mode runs with.
struct ModeRun {
  const CommandLine& line;
  const std::string& journal;  // the journal's host path; empty for none
  HostPaths& paths;
  const DriveMap& drives;
  const BatchLimits& limits;
  RunResult& result;
};

// What a mode's JSON report is made of.
enum class Report {
  kOwn,        // the object the mode filled
  kOfChanges,  // a run's: its counts, its console lines and an entry per pending record
  kWithLines,  // the mode's object, and its console lines (--undo, --reapply)
};

struct ModeRules {
  const char* option = "";        // as the command line names it; "" for the default
  bool needs_dat = false;         // PCBoard.DAT must be given
  bool may_write = false;         // writes the board's files, and so takes the lock (not with -n)
  bool reads_journal = false;     // reads the journal, and so cannot go with --no-journal
  bool journal_on_drive = false;  // only shows, and so may read an old journal on a drive
  // Works on a board: with a journal, Belmarq's directory on a drive of the
  // map, the board PCBoard.DAT names read (when it is given or needed).
  // A mode that does not (--drives) runs on the map alone.
  bool on_a_board = false;
  Report report = Report::kOwn;  // what its --format=json object is made of
  // Runs the mode on the board `board`; null when it runs without one.
  Status (*run)(ModeRun& run, const BoardPaths* board) = nullptr;
};

// The rules of `mode`, from the one table.
const ModeRules& rules_of(Mode mode);

// True when the run writes the board's files: a mode that may, without -n.
bool writes(const CommandLine& line);

// True when the run reads the board PCBoard.DAT names.
bool reads_board(const CommandLine& line);

}  // namespace orvane
