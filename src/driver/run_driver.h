// The run: command line, configuration, banner, the user files' existence,
// the change list, the summary. Every way out of a run passes through
// run_main, which prints the failure that ended it and picks the exit status.
#pragma once

#include "driver/exit_status.h"
#include "host/host.h"
#include "host/status.h"
#include "run/change_list.h"

namespace orvane {

// Runs the whole program on `host` with the arguments of main (argv[0] is the
// program's name) and returns the exit status. `limits` bound the batches of
// changes that share their syncs.
int run_main(int argc, const char* const* argv, Host& host, const BatchLimits& limits = {});

}  // namespace orvane
