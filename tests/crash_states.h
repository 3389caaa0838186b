// Every state of a board's files that a power loss during a run can leave.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include "fault_host.h"
#include "test_support.h"

namespace orvane::test {

struct CrashStates {
  std::set<Files> states;  // distinct
  std::size_t built = 0;   // with repeats
  std::size_t events = 0;  // writes and syncs of the run
};

// The states a crash can leave of `initial` at any moment of the run
// `log` records, whose paths `board_relative` turns into the files' keys:
// everything synced survives; of the writes since a file's last sync any
// subset survives (every subset of up to 10 writes, else a fixed sample);
// the write in flight may be torn. A file the run made starts empty.
CrashStates crash_states(const Files& initial, const std::vector<OpRecord>& log);

}  // namespace orvane::test
