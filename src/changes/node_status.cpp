/*
 * Takes a snapshot of which callers are on which node from the board's node status file, then
 * answers lookups by user from that snapshot. read() checks the header against the file's size
 * before it trusts any offset, then collects the names of the nodes that are flagged and have a
 * caller. node_of() searches that list without touching the file again. A file that cannot be used
 * gives an empty list and a reason in why_not; an empty path gives an empty list and no reason.
 */
#include "changes/node_status.h"

#include <algorithm>
#include <array>

#include "changes/bytes.h"
#include "changes/user_files.h"
#include "host/status.h"

namespace orvane {
namespace {

constexpr std::uint16_t kVersion = 150;
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kMinRecordSize = 189;
constexpr std::size_t kNameOffset = 4;
constexpr std::size_t kNameWidth = 26;
// Node records read per system call, at most.
constexpr std::size_t kReadBytes = 64 * 1024;

// Any status outside these five counts as a caller, so an unfamiliar value errs towards somebody
// being on.
bool caller_is_on(std::uint8_t status) {
  return status != 0 && status != ' ' && status != 'Q' && status != 'N' && status != 'H';
}

}  // namespace

NodeStatus NodeStatus::read(HostPaths& paths, const std::string& path, std::string& why_not) {
  NodeStatus status;
  why_not.clear();
  if (path.empty()) return status;
  OpenResult opened = paths.open(path);
  if (!opened.file) {
    why_not = "it cannot be opened";
    return status;
  }
  File& file = *opened.file;
  const char* label = "the node status file";
  std::uint64_t size = 0;
  std::array<std::uint8_t, kHeaderSize> header;
  Status s = file_size(file, label, size);
  if (s.is_ok() && size < kHeaderSize) {
    why_not = "it is shorter than its header";
    return status;
  }
  if (s.is_ok()) s = read_exact(file, label, 0, header);
  if (!s.is_ok()) {
    why_not = "it cannot be read";
    return status;
  }
  const std::uint16_t version = get_u16(header, 0);
  const std::uint64_t nodes = get_u16(header, 2);
  const std::uint64_t record_size = get_u16(header, 4);
  // One bit per node, rounded up to whole bytes, in two bitmaps ahead of the records. For 10 nodes
  // flag_bytes is 2, so the bitmaps start at 6 and 8 and the first record at 10.
  const std::uint64_t flag_bytes = (nodes + 7) / 8;
  const std::uint64_t first = kHeaderSize + 2 * flag_bytes;
  if (version != kVersion) {
    why_not = "its version is " + std::to_string(version) + ", not 150";
    return status;
  }
  // This lower bound also keeps the name field inside the record and the division for per_read
  // away from zero.
  if (record_size < kMinRecordSize) {
    why_not = "its record size is " + std::to_string(record_size) + ", below 189";
    return status;
  }
  if (size < first + nodes * record_size) {
    why_not = "it is shorter than its header says";
    return status;
  }

  // Only the second bitmap is read. Node n + 1 is bit n % 8 of byte n / 8: node 10 is bit 1 of
  // byte 1.
  std::vector<std::uint8_t> up(flag_bytes);
  if (!read_exact(file, label, kHeaderSize + flag_bytes, up).is_ok()) {
    why_not = "it cannot be read";
    return status;
  }
  const std::uint64_t per_read = std::max<std::uint64_t>(1, kReadBytes / record_size);
  std::vector<std::uint8_t> block;
  for (std::uint64_t from = 0; from < nodes; from += per_read) {
    const std::uint64_t count = std::min(per_read, nodes - from);
    bool any_up = false;
    for (std::uint64_t n = from; n < from + count; ++n)
      any_up = any_up || (up[n / 8] >> (n % 8) & 1) != 0;
    // A stretch without a flagged node costs no read.
    if (!any_up) continue;
    block.resize(count * record_size);
    if (!read_exact(file, label, first + from * record_size, block).is_ok()) {
      why_not = "it cannot be read";
      // Names from earlier stretches are dropped, so a partial list is not taken for the whole.
      status.callers_.clear();
      return status;
    }
    for (std::uint64_t n = from; n < from + count; ++n) {
      const std::uint8_t* record = block.data() + (n - from) * record_size;
      if ((up[n / 8] >> (n % 8) & 1) == 0 || !caller_is_on(record[0])) continue;
      std::string_view name(reinterpret_cast<const char*>(record + kNameOffset), kNameWidth);
      // Without a NUL, find gives npos and substr keeps all 26 bytes.
      name = name.substr(0, name.find('\0'));
      status.callers_.emplace_back(static_cast<unsigned>(n + 1), std::string(name));
    }
  }
  return status;
}

// callers_ is in ascending node order, so the lowest matching node is returned. USERS record 1
// also matches a caller listed as SYSOP, whatever `name` is.
unsigned NodeStatus::node_of(std::string_view name, std::uint64_t users_record) const {
  for (const auto& [node, caller] : callers_) {
    if (same_user_name(caller, name) || (users_record == 1 && same_user_name(caller, "SYSOP"))) {
      return node;
    }
  }
  return 0;
}

}  // namespace orvane
