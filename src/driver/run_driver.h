// The run: command line, configuration, banner, the user files' existence,
// the change list, the summary. Every way out of a run passes through
// run_main, which prints the failure that ended it and picks the exit status.
#pragma once

#include "host/host.h"
#include "host/status.h"
#include "run/change_list.h"

namespace orvane {

inline constexpr int kExitDone = 0;      // the run reached its summary
inline constexpr int kExitFailure = 1;   // a failure ended the run early
inline constexpr int kExitUsage = 2;     // the command line was not understood
inline constexpr int kExitFindings = 3;  // --check found something wrong
inline constexpr int kExitBusy = 75;     // another run is working (EX_TEMPFAIL): try again later
// A run a signal stopped returns this plus the signal's number, as a shell
// shows it; main then ends the process by that signal.
inline constexpr int kExitSignalBase = 128;

// Runs the whole program on `host` with the arguments of main (argv[0] is the
// program's name) and returns the exit status. `limits` bound the batches of
// changes that share their syncs.
int run_main(int argc, const char* const* argv, Host& host, const BatchLimits& limits = {});

}  // namespace orvane
