// The real host: POSIX files, the process environment and the terminal.
#pragma once

#include <string>

#include "host/host.h"

namespace orvane {

// Makes the process safe to run before anything else is opened: each of the
// descriptors 0, 1 and 2 that is closed is opened on /dev/null, so that no
// board file can become the console, and a closed pipe on the console is an
// error to report, not a signal that ends the run half-way through a change.
// False when a descriptor could not be opened.
bool prepare_process();

class PosixHost : public Host {
 public:
  PosixHost();
  ~PosixHost() override;

  OpenResult open_existing(const std::string& path) override;
  bool exists(const std::string& path) override;
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override;
  std::string current_dir() override;
  std::optional<std::string> real_path(const std::string& path) override;
  std::optional<std::string> env(const std::string& name) override;

  void out(std::string_view text) override;
  void err(std::string_view text) override;
  bool out_is_terminal() override;
  void flush() override;
  ConsoleErrors console_errors() override;
  bool console_utf8() override { return utf8_; }
  void pause_ms(unsigned milliseconds) override;
  std::uint64_t monotonic_ms() override;

 private:
  static constexpr std::size_t kOutBlock = 512;
  bool out_tty_;
  bool utf8_;
  std::string out_buffer_;
  ConsoleErrors errors_;
};

}  // namespace orvane
