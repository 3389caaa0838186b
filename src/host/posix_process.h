// The real host's process: its environment, the password and group
// databases, its signals and its clocks.
#pragma once

#include <string>

#include "host/host.h"

namespace orvane {

// Makes the process safe to run before anything else is opened: each of the
// descriptors 0, 1 and 2 that is closed is opened on /dev/null, so that no
// board file can become the console, and a closed pipe on the console is an
// error to report, not a signal that ends the run half-way through a change.
// A file-size limit makes a write fail with EFBIG instead of ending the
// process, and SIGTERM, SIGINT and SIGHUP (unless ignored when the process
// started) only ask the run to stop (HostProcess::stop_signal). False when
// a descriptor could not be opened.
bool prepare_process();

// Ends the process as `signal` would have ended it, had it not been caught.
[[noreturn]] void end_by_signal(int signal);

class PosixProcess : public virtual HostProcess {
 public:
  std::optional<std::string> env(const std::string& name) override;
  std::optional<std::string> user_name(std::uint32_t uid) override;
  std::optional<std::string> home_of(std::uint32_t uid) override;
  std::uint32_t effective_uid() override;
  std::optional<Account> owner_of(const std::string& path) override;
  std::optional<Account> account_named(const std::string& name) override;
  int become(const Account& account, const std::string& name) override;
  int stop_signal() override;
  void pause_ms(unsigned milliseconds) override;
  std::uint64_t monotonic_ms() override;
  std::int64_t utc_seconds() override;
  std::uint32_t process_id() override;
};

}  // namespace orvane
