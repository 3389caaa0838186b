#include "host/posix_console.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Whether standard error is the stream systemd connected to its journal:
// JOURNAL_STREAM names its device and inode, and a stream redirected since
// is another file.
bool err_is_journal_stream() {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  char end = '\0';
  if (std::sscanf(named, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat st;
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace

PosixConsole::PosixConsole()
    : out_tty_(::isatty(STDOUT_FILENO) == 1), err_is_journal_(err_is_journal_stream()) {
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

void PosixConsole::err_at(Priority priority, std::string_view text) {
  if (!err_is_journal_) {
    write_all_fd(STDERR_FILENO, text, errors_.err);
    return;
  }
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string lines;
  for (const char c : text) {
    if (err_at_line_start_) lines += prefix;
    lines += c;
    err_at_line_start_ = c == '\n';
  }
  write_all_fd(STDERR_FILENO, lines, errors_.err);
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
