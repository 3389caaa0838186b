/*
 * Turns the host files behind a caller-file path into a list of callers, and searches such a list
 * for the node a user is on. read_caller_file resolves the path and passes each host file to
 * read_one, which appends at most one Caller. The first failure ends the loop, and callers
 * gathered before it stay in the result. caller_node works on that list alone and touches no file.
 */
#include "board/caller_file.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "board/bytes.h"
#include "board/user_name.h"

namespace orvane {
namespace {

constexpr std::size_t kRecordOffset = 23;
constexpr std::size_t kNameOffset = 84;
constexpr std::size_t kNameWidth = 25;
constexpr std::size_t kNodeOffset = 111;
constexpr std::uint8_t kWideNode = 255;

// Reads the file at the host path `file`, which `shown` names to the sysop.
Status read_one(HostPaths& paths, const std::string& file, const std::string& shown,
                std::vector<Caller>& callers) {
  // With no separator find_last_of gives npos, and npos + 1 is 0, so the whole of `shown` becomes
  // the label.
  const std::string label = shown.substr(shown.find_last_of("\\/:") + 1);
  OpenResult opened = paths.open(file, PathOrigin::kHost, Access::kRead);
  if (!opened.file) {
    if (opened.missing()) return Status::ok();  // gone since
    return Status::failure(opened.code(), "Could not open " + shown + ", Ending Orvane Session\n");
  }
  File& f = *opened.file;
  std::uint64_t size = 0;
  if (Status s = file_size(f, label, size); !s.is_ok()) return s;
  if (size < kCallerFileSize) {
    return Status::failure(shown + " is " + std::to_string(size) + " bytes, shorter than " +
                           std::to_string(kCallerFileSize) + ", Ending Orvane Session\n");
  }
  std::array<std::uint8_t, kCallerFileSize> bytes;
  if (Status s = read_exact(f, label, 0, bytes); !s.is_ok()) return s;
  // Only the name says whether a caller is on: between calls the board
  // blanks the rest but keeps the node byte.
  const auto name = std::span(bytes).subspan(kNameOffset, kNameWidth);
  if (std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b == ' '; })) {
    return Status::ok();
  }
  Caller caller;
  caller.users_record = get_u16(bytes, kRecordOffset);
  caller.name = std::string(without_padding(as_text(name)));
  unsigned node = bytes[kNodeOffset];
  // The wide number is found from the end of the file, not at a fixed offset: in a file of 150
  // bytes it is bytes 148 and 149. The size check above keeps size - 2 from wrapping.
  if (node == kWideNode) {
    std::array<std::uint8_t, 2> wide;
    if (Status s = read_exact(f, label, size - 2, wide); !s.is_ok()) return s;
    node = get_u16(wide, 0);
  }
  // A board without the network is node 1, whatever its byte says.
  caller.node = node == 0 || node == ' ' ? 1 : node;
  callers.push_back(std::move(caller));
  return Status::ok();
}

}  // namespace

CallerRead read_caller_file(HostPaths& paths, const std::string& path, PathOrigin origin) {
  CallerRead read;
  const std::size_t cut = path.find_last_of("\\/:") + 1;
  for (const std::string& file : paths.resolve_every_case(path, origin)) {
    const std::string name = file.substr(file.find_last_of('/') + 1);
    // Messages show the directory as the caller gave it, joined to the name as the host spells it,
    // so two files that differ only in case can be told apart.
    read.status = read_one(paths, file, path.substr(0, cut) + name, read.callers);
    if (!read.status.is_ok()) return read;
  }
  return read;
}

unsigned caller_node(const std::vector<Caller>& callers, std::uint64_t users_record,
                     std::string_view name, std::string_view alias) {
  // The first match in list order wins. read_one turns node 0 into 1, which leaves 0 free to mean
  // that nobody matched.
  for (const Caller& c : callers) {
    if (c.users_record == users_record || same_user_name(c.name, name) ||
        (!alias.empty() && same_user_name(c.name, alias))) {
      return c.node;
    }
  }
  return 0;
}

}  // namespace orvane
