// Status: how a step of the run tells its caller that the run must end, and
// the checked file operations that turn a host error into the run's message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/host.h"

namespace orvane {

// A failed Status carries what kind of failure it is and the console text
// the driver prints before it ends the run with exit status 1. Nothing below
// the driver prints a failure or exits.
class [[nodiscard]] Status {
 public:
  static Status ok() { return Status(); }
  // The board's files, or its sysop, said no.
  static Status failure(std::string message) {
    return Status(ErrorCode::kBoard, std::move(message));
  }
  // An error of the system, by what it means (error_code).
  static Status failure(ErrorCode code, std::string message) {
    return Status(code, std::move(message));
  }
  // Told on standard error already.
  static Status already_told() { return Status(ErrorCode::kAlreadyTold, ""); }

  bool is_ok() const { return code_ == ErrorCode::kNone; }
  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  Status(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

  ErrorCode code_ = ErrorCode::kNone;
  std::string message_;
};

// Each of these succeeds only when the whole operation did; otherwise the
// Status reads "\nError <verb> <label>: <reason>, Exiting Orvane...\n", where
// label is the file's name as the sysop knows it (USERS, PCBNDX.J, ...).
// `error` is the errno that stopped it; 0 for a failure the system did not
// see (a file shorter than it was), and `reason` says it.
Status io_failure(std::string_view verb, std::string_view label, int error);
Status io_failure(std::string_view verb, std::string_view label, const OpenResult& opened);
Status io_failure(std::string_view verb, std::string_view label, std::string_view reason);
Status read_exact(File& file, std::string_view label, std::uint64_t offset,
                  std::span<std::uint8_t> out);
Status write_exact(File& file, std::string_view label, std::uint64_t offset,
                   std::span<const std::uint8_t> data);
Status sync_file(File& file, std::string_view label);
Status file_size(File& file, std::string_view label, std::uint64_t& size);

}  // namespace orvane
