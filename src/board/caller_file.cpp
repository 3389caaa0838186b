/*
 * Reads who is on one node from its caller file, and finds a given user in a list of such callers.
 * read_caller_file tests presence, open, size and blanks before it decodes a field, and returns
 * early with either a failed status or no caller. The caller is set as the last step, so a failed
 * status comes without one. caller_node works on the decoded callers and touches no file.
 */
#include "board/caller_file.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "board/bytes.h"
#include "board/user_name.h"

namespace orvane {
namespace {

constexpr std::size_t kBlankFrom = 9;
constexpr std::size_t kRecordOffset = 23;
constexpr std::size_t kNameOffset = 84;
constexpr std::size_t kNameWidth = 25;
constexpr std::size_t kNodeOffset = 111;
constexpr std::uint8_t kWideNode = 255;

}  // namespace

CallerRead read_caller_file(HostPaths& paths, const std::string& path, PathOrigin origin) {
  CallerRead read;
  // With no separator find_last_of gives npos, and npos + 1 is 0, so the whole path becomes the
  // label.
  const std::string label = path.substr(path.find_last_of("\\/:") + 1);
  // Missing until a caller first logs on there: no caller, and nothing to tell.
  const std::optional<std::string> found = paths.resolve(path, origin);
  if (!found || !paths.host().exists(*found)) return read;
  OpenResult opened = paths.open(path, origin, Access::kRead);
  if (!opened.file) {
    // A file that vanishes between the exists test and the open still counts as no caller.
    if (opened.error != ENOENT && opened.error != ENOTDIR) {
      read.status = Status::failure("Could not open " + path + ", Ending Orvane Session\n");
    }
    return read;
  }
  File& file = *opened.file;
  std::uint64_t size = 0;
  if ((read.status = file_size(file, label, size), !read.status.is_ok())) return read;
  if (size < kCallerFileSize) {
    read.status = Status::failure(path + " is " + std::to_string(size) + " bytes, shorter than " +
                                  std::to_string(kCallerFileSize) + ", Ending Orvane Session\n");
    return read;
  }
  std::array<std::uint8_t, kCallerFileSize> bytes;
  if ((read.status = read_exact(file, label, 0, bytes), !read.status.is_ok())) return read;
  if (std::all_of(bytes.begin() + kBlankFrom, bytes.end(),
                  [](std::uint8_t b) { return b == ' '; })) {
    return read;
  }
  Caller caller;
  caller.users_record = get_u16(bytes, kRecordOffset);
  caller.name =
      std::string(without_padding(as_text(std::span(bytes).subspan(kNameOffset, kNameWidth))));
  const std::uint8_t node = bytes[kNodeOffset];
  if (node == kWideNode) {
    std::array<std::uint8_t, 2> wide;
    // The size is at least 128 here, so size - 2 cannot wrap below zero.
    if ((read.status = read_exact(file, label, size - 2, wide), !read.status.is_ok())) return read;
    caller.node = get_u16(wide, 0);
  } else {
    caller.node = node == ' ' ? 1 : node;
  }
  read.caller = std::move(caller);
  return read;
}

unsigned caller_node(const std::vector<Caller>& callers, std::uint64_t users_record,
                     std::string_view name, std::string_view alias) {
  // Callers are tried in list order and the first match wins, whether by record number, name or
  // alias.
  for (const Caller& c : callers) {
    if (c.users_record == users_record || same_user_name(c.name, name) ||
        (!alias.empty() && same_user_name(c.name, alias))) {
      return c.node;
    }
  }
  return 0;
}

}  // namespace orvane
