// The real host: POSIX files, the process environment and the terminal.
#pragma once

#include "host/host.h"
#include "host/posix_console.h"
#include "host/posix_files.h"
#include "host/posix_process.h"

namespace orvane {

class PosixHost : public Host, public PosixFiles, public PosixProcess, public PosixConsole {};

}  // namespace orvane
