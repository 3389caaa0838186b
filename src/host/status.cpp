/*
 * Turns what a host file operation reports into a Status, so that a caller can hand a failure on
 * with its console text already made. Reads and writes share one check, which looks at the host's
 * error first and the byte count second; size and sync have only an error to look at.
 */
#include "host/status.h"

#include <cstring>

namespace orvane {

Status io_failure(std::string_view verb, std::string_view label, std::string_view reason) {
  std::string message = "\nError ";
  message.append(verb).append(" ").append(label).append(": ").append(reason);
  message.append(", Exiting Orvane...\n");
  return Status::failure(std::move(message));
}

namespace {

Status check_transfer(const IoResult& result, std::size_t wanted, std::string_view verb,
                      std::string_view label, std::string_view short_reason) {
  if (result.error != 0) return io_failure(verb, label, std::strerror(result.error));
  // A transfer can stop early with no error set, so the count is compared too: a one-byte read
  // that gets nothing ends as "unexpected end of file (0 of 1 bytes)".
  if (result.done != wanted) {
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
  if (error != 0) return io_failure("syncing", label, std::strerror(error));
  return Status::ok();
}

Status file_size(File& file, std::string_view label, std::uint64_t& size) {
  SizeResult result = file.size();
  if (result.error != 0) return io_failure("reading", label, std::strerror(result.error));
  // Set only on success; after a failure the caller's value is as it was.
  size = result.size;
  return Status::ok();
}

}  // namespace orvane
