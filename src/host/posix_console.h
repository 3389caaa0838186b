// The real host's console: standard output and standard error, and what
// the terminal and the locale say of them.
#pragma once

#include <cstddef>
#include <string>

#include "host/host.h"

namespace orvane {

class PosixConsole : public virtual HostConsole {
 public:
  PosixConsole();
  ~PosixConsole() override;

  void out(std::string_view text) override;
  // When standard error is the system journal (JOURNAL_STREAM names it),
  // each line starts with its priority, as <3>.
  void err_at(Priority priority, std::string_view text) override;
  bool out_is_terminal() override;
  bool out_failed() override { return errors_.out != 0; }
  void flush() override;
  ConsoleErrors console_errors() override;
  bool console_utf8() override { return utf8_; }

 private:
  static constexpr std::size_t kOutBlock = 512;
  bool out_tty_;
  bool utf8_;
  bool err_is_journal_;
  bool err_at_line_start_ = true;
  std::string out_buffer_;
  ConsoleErrors errors_;
};

}  // namespace orvane
