/*
 * Loads the node status file into compact tables and answers on which node a user is.
 * NodeStatus::read checks the header and picks one of two readers; both hand the record of each up
 * node to take, which fills up_, callers_ and text_ in node order. node_of builds a sorted hash
 * index over those tables on its first call and reuses it, so the tables must be complete before
 * the first question. A file with an unusable header gives empty tables and a note, while a failed
 * read gives a failed status.
 */
#include "board/node_status.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "board/bytes.h"
#include "board/user_files.h"
#include "host/status.h"

namespace orvane {
namespace {

constexpr std::uint16_t kVersion = 150;
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kMinRecordSize = 189;
constexpr std::size_t kNameOffset = 4;
constexpr std::size_t kNameWidth = 26;
constexpr std::size_t kOperationOffset = 55;
constexpr std::size_t kOperationWidth = 49;
constexpr std::uint8_t kLoggingIn = 'O';
// The fields read of a node: its status to the end of its operation.
constexpr std::size_t kUsedBytes = kOperationOffset + kOperationWidth;
// The largest record read whole; a board's are 189 bytes.
constexpr std::uint64_t kMaxWholeNodeRecord = 1024;
constexpr const char* kOpenFailure = "Could not open the node status file, Ending Orvane Session\n";
// Node records read per system call, at most.
constexpr std::size_t kNodeReadBytes = 64 * 1024;

// Without a NUL, find gives npos and the text is the full width. The view points into the read
// buffer, so it has to be copied before the next record or block is read; add_caller does that by
// appending it to text_.
std::string_view text_field(const std::uint8_t* at, std::size_t width) {
  std::string_view text(reinterpret_cast<const char*>(at), width);
  return text.substr(0, text.find('\0'));
}

// A bucket of the callers' table: the name hash of the name's one form,
// cut to 32 bits (a match is told by the names themselves).
std::uint32_t name_key(std::string_view shown) {
  return static_cast<std::uint32_t>(name_hash(as_bytes(user_name_key(shown))));
}

}  // namespace

Status NodeStatus::read(HostPaths& paths, const std::string& path, NodeStatus& out,
                        std::string& note) {
  out.up_.clear();
  out.callers_.clear();
  out.text_.clear();
  out.node_count_ = 0;
  out.logging_in_ = 0;
  note.clear();
  if (path.empty()) return Status::ok();
  OpenResult opened = paths.open(path, PathOrigin::kBoard, Access::kRead);
  if (!opened.file) {
    if (!opened.missing()) return Status::failure(opened.code(), kOpenFailure);
    note = "it does not exist";
    return Status::ok();
  }
  File& file = *opened.file;
  const std::string label = path.substr(path.find_last_of("\\/:") + 1);
  std::uint64_t size = 0;
  if (Status s = file_size(file, label, size); !s.is_ok()) return s;
  if (size < kHeaderSize) {
    note = "it is shorter than its header";
    return Status::ok();
  }
  std::array<std::uint8_t, kHeaderSize> header;
  if (Status s = read_exact(file, label, 0, header); !s.is_ok()) return s;
  const std::uint16_t version = get_u16(header, 0);
  const std::uint64_t nodes = get_u16(header, 2);
  const std::uint64_t record_size = get_u16(header, 4);
  // One bit per node, rounded up to whole bytes. For 10 nodes that is (10 + 7) / 8 = 2 bytes, and
  // the records start at 6 + 2 * 2 = 10, after both flag arrays.
  const std::uint64_t flag_bytes = (nodes + 7) / 8;
  const std::uint64_t first = kHeaderSize + 2 * flag_bytes;
  if (version != kVersion) {
    note = "its version is " + std::to_string(version) + ", not 150";
    return Status::ok();
  }
  if (record_size < kMinRecordSize) {
    note = "its record size is " + std::to_string(record_size) + ", below 189";
    return Status::ok();
  }
  // Both factors come from 16-bit fields and are multiplied in 64 bits, so the product cannot
  // overflow. A file longer than this is accepted.
  if (size < first + nodes * record_size) {
    note = "it is shorter than its header says";
    return Status::ok();
  }

  // Set only after the header has passed its checks, so the count stays 0 for a file that gets a
  // note.
  out.node_count_ = static_cast<unsigned>(nodes);
  std::vector<std::uint8_t> up(flag_bytes);
  // Skips the attention flags: with 10 nodes the up flags are read from offset 6 + 2 = 8.
  if (Status s = read_exact(file, label, kHeaderSize + flag_bytes, up); !s.is_ok()) return s;
  const Records records{file, label, up, first, nodes, record_size};
  // Records of a real size are read whole, many per call; of a size no
  // board writes, only the fields used, of each node that is up.
  const Status read =
      record_size <= kMaxWholeNodeRecord ? out.read_whole(records) : out.read_used_fields(records);
  // A reader may have taken some nodes before it failed. The partial tables are dropped so that
  // they cannot pass for a full answer.
  if (!read.is_ok()) {
    out.up_.clear();
    out.callers_.clear();
    out.text_.clear();
  }
  return read;
}

// Nodes must arrive in ascending order: up_ and callers_ are kept lowest node first without
// sorting, and node_of and logging_in_ depend on that. `n` counts from 0, so record 0 becomes node
// 1.
void NodeStatus::take(std::uint64_t n, const std::uint8_t* record) {
  const unsigned node = static_cast<unsigned>(n + 1);
  if (!caller_is_on(record[0])) {
    up_.push_back({node, record[0], -1});
    return;
  }
  // The index is taken before add_caller pushes the entry, so callers_.size() is the place the new
  // caller is about to get.
  up_.push_back({node, record[0], static_cast<std::int32_t>(callers_.size())});
  const std::string_view name = text_field(record + kNameOffset, kNameWidth);
  const std::string_view operation =
      record[0] == kLoggingIn ? text_field(record + kOperationOffset, kOperationWidth) : "";
  add_caller(node, record[0], name, operation);
  // The test for 0 keeps the first such node, which is the lowest because of the order in which
  // records arrive.
  if (record[0] == kLoggingIn && logging_in_ == 0 && without_padding(name).empty() &&
      without_padding(operation).empty()) {
    logging_in_ = node;
  }
}

Status NodeStatus::read_used_fields(const Records& r) {
  // A node whose fields lie in a hole of a sparse file reads as zeros:
  // no caller, and nothing to read.
  const std::array<std::uint8_t, kUsedBytes> hole{};
  std::vector<std::uint8_t> block(kUsedBytes);
  DataRun data = {0, 0};
  for (std::uint64_t n = 0; n < r.nodes; ++n) {
    if (!r.is_up(n)) continue;
    const std::uint64_t at = r.first + n * r.record_size;
    // The last data run is reused until a record starts at or past its end, so neighbouring nodes
    // in one run, or in the hole before it, share a single query. The initial end of 0 forces a
    // query for the first up node. A record that only partly lies in the hole is still read.
    if (at >= data.end) data = r.file.data_at(at);
    if (at + kUsedBytes <= data.start) {
      take(n, hole.data());
      continue;
    }
    if (Status s = read_exact(r.file, r.label, at, block); !s.is_ok()) return s;
    take(n, block.data());
  }
  return Status::ok();
}

Status NodeStatus::read_whole(const Records& r) {
  // At 189 bytes a record this is 65,536 / 189 = 346 records per call. Records reach this method
  // only up to 1,024 bytes, which still gives 64, so the step is never 0 and the loop always
  // advances.
  const std::uint64_t per_read = kNodeReadBytes / r.record_size;
  std::vector<std::uint8_t> block;
  for (std::uint64_t from = 0; from < r.nodes; from += per_read) {
    const std::uint64_t count = std::min(per_read, r.nodes - from);
    bool any_up = false;
    for (std::uint64_t n = from; n < from + count; ++n)
      any_up = any_up || r.is_up(n);
    // A batch without an up node costs no read at all.
    if (!any_up) continue;
    block.resize(count * r.record_size);
    if (Status s = read_exact(r.file, r.label, r.first + from * r.record_size, block); !s.is_ok()) {
      return s;
    }
    for (std::uint64_t n = from; n < from + count; ++n) {
      if (r.is_up(n)) take(n, block.data() + (n - from) * r.record_size);
    }
  }
  return Status::ok();
}

void NodeStatus::add_caller(unsigned node, std::uint8_t status, std::string_view name,
                            std::string_view operation) {
  // The sizes fit in 8 bits because text_field cuts the name at 26 bytes and the operation at 49.
  // text_at must be taken before the append below moves the end of text_.
  callers_.push_back({node, status, static_cast<std::uint8_t>(name.size()),
                      static_cast<std::uint8_t>(operation.size()),
                      static_cast<std::uint32_t>(text_.size())});
  text_.append(name).append(operation);
}

unsigned NodeStatus::node_of(std::string_view name, std::uint64_t users_record,
                             std::string_view alias) const {
  const bool has_alias = !without_padding(alias).empty();
  auto is_user = [&](std::string_view shown) {
    return same_user_name(shown, name) || (has_alias && same_user_name(shown, alias)) ||
           (users_record == 1 && same_user_name(shown, "SYSOP"));
  };
  // Although node_of is const, its first call fills the mutable index. Each entry holds the hash
  // in its upper 32 bits and the index into callers_ in its lower 32; a caller logging in gets a
  // second entry under the name in its operation field.
  if (!indexed_) {
    by_name_.reserve(callers_.size());
    for (std::uint32_t i = 0; i < callers_.size(); ++i) {
      by_name_.push_back(std::uint64_t{name_key(name_of(callers_[i]))} << 32 | i);
      if (callers_[i].status == kLoggingIn) {
        by_name_.push_back(std::uint64_t{name_key(operation_of(callers_[i]))} << 32 | i);
      }
    }
    std::sort(by_name_.begin(), by_name_.end());
    indexed_ = true;
  }
  // The lowest node of a caller shown under any of the user's names.
  std::size_t first = callers_.size();
  auto look = [&](std::string_view wanted) {
    // With the lower half zero, lower_bound lands on the first entry of this hash, whatever its
    // caller index. The walk then stops at the first entry with another hash.
    const std::uint64_t key = std::uint64_t{name_key(wanted)} << 32;
    for (auto it = std::lower_bound(by_name_.begin(), by_name_.end(), key);
         it != by_name_.end() && (*it >> 32) == (key >> 32); ++it) {
      const std::size_t i = *it & 0xFFFFFFFFu;
      const Caller& node = callers_[i];
      // Different names can share a 32-bit hash, so the names themselves are compared before an
      // entry counts.
      if (i < first && caller_is_on(node.status) &&
          (is_user(name_of(node)) || (node.status == kLoggingIn && is_user(operation_of(node))))) {
        first = i;
      }
    }
  };
  look(name);
  if (has_alias) look(alias);
  if (users_record == 1) look("SYSOP");
  // callers_ is in node order, so the lowest index found is also the lowest node.
  return first == callers_.size() ? 0 : callers_[first].number;
}

NodeStatusRead read_node_status(HostPaths& paths, const std::string& path) {
  NodeStatusRead read;
  read.status = NodeStatus::read(paths, path, read.nodes, read.note);
  return read;
}

// `i` is not checked and must be below up_count(). The result owns copies of the strings and does
// not refer to text_.
NodeStatus::UpNode NodeStatus::up_node(std::size_t i) const {
  const Up& up = up_[i];
  if (up.caller < 0) return {up.number, up.status, "", ""};
  const Caller& c = callers_[static_cast<std::size_t>(up.caller)];
  return {c.number, c.status, std::string(name_of(c)), std::string(operation_of(c))};
}

}  // namespace orvane
