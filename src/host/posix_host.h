// The real host: POSIX files, the process environment and the terminal.
#pragma once

#include <string>

#include "host/host.h"

namespace orvane {

class PosixHost : public Host {
 public:
  PosixHost();
  ~PosixHost() override;

  OpenResult open_existing(const std::string& path) override;
  bool exists(const std::string& path) override;
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override;
  std::string current_dir() override;
  std::optional<std::string> env(const std::string& name) override;

  void out(std::string_view text) override;
  void err(std::string_view text) override;
  bool out_is_terminal() override;
  void flush() override;
  void pause_ms(unsigned milliseconds) override;

 private:
  static constexpr std::size_t kOutBlock = 512;
  bool out_tty_;
  std::string out_buffer_;
};

}  // namespace orvane
