// Status: how a step of the run tells its caller that the run must end, and
// the checked file operations that turn a host error into the run's message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/host.h"

namespace orvane {

// A failed Status carries the console text the driver prints before it ends
// the run with exit status 1. Nothing below the driver prints a failure or exits.
class [[nodiscard]] Status {
 public:
  static Status ok() { return Status(); }
  static Status failure(std::string message) { return Status(std::move(message)); }

  bool is_ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

// Each of these succeeds only when the whole operation did; otherwise the
// Status reads "\nError <verb> <label>: <reason>, Exiting Orvane...\n", where
// label is the file's name as the sysop knows it (USERS, PCBNDX.J, ...).
Status io_failure(std::string_view verb, std::string_view label, std::string_view reason);
Status read_exact(File& file, std::string_view label, std::uint64_t offset,
                  std::span<std::uint8_t> out);
Status write_exact(File& file, std::string_view label, std::uint64_t offset,
                   std::span<const std::uint8_t> data);
Status sync_file(File& file, std::string_view label);
Status file_size(File& file, std::string_view label, std::uint64_t& size);

}  // namespace orvane
