// The real host: POSIX files, the process environment and the terminal.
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
// started) only ask the run to stop (Host::stop_signal). False when a
// descriptor could not be opened.
bool prepare_process();

// Ends the process as `signal` would have ended it, had it not been caught.
[[noreturn]] void end_by_signal(int signal);

class PosixHost : public Host {
 public:
  PosixHost();
  ~PosixHost() override;

  OpenResult open_file(const std::string& path, Access access) override;
  OpenResult open_append(const std::string& path, unsigned mode) override;
  int replace_file(const std::string& path, std::span<const std::uint8_t> data,
                   unsigned mode) override;
  OpenResult write_access(const std::string& path) override;
  std::optional<std::string> user_name(std::uint32_t uid) override;
  std::optional<std::string> home_of(std::uint32_t uid) override;
  bool exists(const std::string& path) override;
  std::optional<FileId> id_of(const std::string& path) override;
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override;
  std::string current_dir() override;
  int change_dir(const std::string& path) override;
  std::optional<std::string> real_path(const std::string& path) override;
  std::optional<std::string> env(const std::string& name) override;
  LockResult lock_directory(const std::string& path) override;
  std::uint32_t effective_uid() override;
  std::optional<Account> owner_of(const std::string& path) override;
  std::optional<Account> account_named(const std::string& name) override;
  int become(const Account& account, const std::string& name) override;
  std::optional<PathMode> mode_of(const std::string& path) override;
  int make_dir(const std::string& path, unsigned mode,
               const std::optional<Account>& owner) override;
  int remove_dir(const std::string& path) override;
  int stop_signal() override;

  void out(std::string_view text) override;
  void err(std::string_view text) override;
  bool out_is_terminal() override;
  bool out_failed() override { return errors_.out != 0; }
  void flush() override;
  ConsoleErrors console_errors() override;
  bool console_utf8() override { return utf8_; }
  void pause_ms(unsigned milliseconds) override;
  std::uint64_t monotonic_ms() override;
  std::int64_t utc_seconds() override;
  std::uint32_t process_id() override;

 private:
  static constexpr std::size_t kOutBlock = 512;
  bool out_tty_;
  bool utf8_;
  std::string out_buffer_;
  ConsoleErrors errors_;
};

}  // namespace orvane
