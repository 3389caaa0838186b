/*
 * Turns the results of file operations into a Status whose message is ready for the console. The
 * checked reads and writes pass through check_transfer, and their failures, like those of
 * sync_file and file_size, go to an io_failure overload and on to failed, which builds the text.
 * Callers need only test is_ok and pass the Status up.
 */
#include "host/status.h"

#include <cstring>

namespace orvane {

// A reason given by the host wins over the errno text, so error matters here only when reason is
// empty.
std::string OpenResult::why() const {
  return reason.empty() ? std::strerror(error) : reason;
}

namespace {

// The one place that words a failure. With "reading", "USERS" and "unexpected end of file" it
// gives "Error reading USERS: unexpected end of file, Exiting Orvane..." between two newlines.
Status failed(ErrorCode code, std::string_view verb, std::string_view label,
              std::string_view reason) {
  std::string message = "\nError ";
  message.append(verb).append(" ").append(label).append(": ").append(reason);
  message.append(", Exiting Orvane...\n");
  return Status::failure(code, std::move(message));
}

}  // namespace

Status io_failure(std::string_view verb, std::string_view label, int error) {
  return failed(error_code(error), verb, label, std::strerror(error));
}

Status io_failure(std::string_view verb, std::string_view label, const OpenResult& opened) {
  return failed(opened.code(), verb, label, opened.why());
}

Status io_failure(std::string_view verb, std::string_view label, std::string_view reason) {
  return failed(ErrorCode::kSystem, verb, label, reason);
}

namespace {

Status check_transfer(const IoResult& result, std::size_t wanted, std::string_view verb,
                      std::string_view label, std::string_view short_reason) {
  // The error is tested before the count, so a transfer that stopped part-way on an errno reports
  // that errno and not a short count.
  if (result.error != 0) return io_failure(verb, label, result.error);
  if (result.done != wanted) {
    // Without an errno the counts tell what happened: 100 bytes read where 128 were wanted add "
    // (100 of 128 bytes)" to the reason.
    std::string reason(short_reason);
    reason += " (" + std::to_string(result.done) + " of " + std::to_string(wanted) + " bytes)";
    return io_failure(verb, label, reason);
  }
  return Status::ok();
}

}  // namespace

Status read_exact(File& file, std::string_view label, std::uint64_t offset,
                  std::span<std::uint8_t> out) {
  return check_transfer(file.read_at(offset, out), out.size(), "reading", label,
                        "unexpected end of file");
}

Status write_exact(File& file, std::string_view label, std::uint64_t offset,
                   std::span<const std::uint8_t> data) {
  return check_transfer(file.write_at(offset, data), data.size(), "writing", label, "short write");
}

Status sync_file(File& file, std::string_view label) {
  int error = file.sync();
  if (error != 0) return io_failure("syncing", label, error);
  return Status::ok();
}

Status file_size(File& file, std::string_view label, std::uint64_t& size) {
  SizeResult result = file.size();
  if (result.error != 0) return io_failure("reading", label, result.error);
  // Set only on success; after a failure the caller's size is as it was.
  size = result.size;
  return Status::ok();
}

}  // namespace orvane
