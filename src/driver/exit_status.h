// The exit statuses of a run.
#pragma once

namespace orvane {

inline constexpr int kExitDone = 0;      // the run reached its summary
inline constexpr int kExitFailure = 1;   // a failure ended the run early
inline constexpr int kExitUsage = 2;     // the command line was not understood
inline constexpr int kExitFindings = 3;  // --check found something wrong
inline constexpr int kExitBusy = 75;     // another run is working (EX_TEMPFAIL): try again later
// A run a signal stopped returns this plus the signal's number, as a shell
// shows it; main then ends the process by that signal.
inline constexpr int kExitSignalBase = 128;

}  // namespace orvane
