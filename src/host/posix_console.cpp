#include "host/posix_console.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace orvane {
namespace {

// Writes all of `text`, keeping in `first_error` the errno that stopped it.
// A failed stream is not written again, so that one error is not met once
// per line.
void write_all_fd(int fd, std::string_view text, int& first_error) {
  if (first_error != 0) return;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      first_error = n < 0 ? errno : EIO;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

PosixConsole::PosixConsole() : out_tty_(::isatty(STDOUT_FILENO) == 1) {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  utf8_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

PosixConsole::~PosixConsole() {
  flush();
}

void PosixConsole::out(std::string_view text) {
  if (out_tty_) {
    write_all_fd(STDOUT_FILENO, text, errors_.out);
    return;
  }
  out_buffer_.append(text);
  if (out_buffer_.size() >= kOutBlock) {
    std::size_t whole = out_buffer_.size() - out_buffer_.size() % kOutBlock;
    write_all_fd(STDOUT_FILENO, std::string_view(out_buffer_).substr(0, whole), errors_.out);
    out_buffer_.erase(0, whole);
  }
}

void PosixConsole::err(std::string_view text) {
  write_all_fd(STDERR_FILENO, text, errors_.err);
}

bool PosixConsole::out_is_terminal() {
  return out_tty_;
}

void PosixConsole::flush() {
  write_all_fd(STDOUT_FILENO, out_buffer_, errors_.out);
  out_buffer_.clear();
}

ConsoleErrors PosixConsole::console_errors() {
  flush();
  return errors_;
}

}  // namespace orvane
