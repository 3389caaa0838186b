// Who is on the board now: the node status file of a networked board.
//
// Line 41 of PCBoard.DAT names it (USERNET.XXX); it is used only when line
// 90 is -1. Little-endian, packed:
//   offset        width     field
//    0            2         version, 150
//    2            2         N, the number of nodes
//    4            2         record size, at least 189
//    6            F         "attention" flags, F = (N + 7) / 8
//    6 + F        F         "up" flags: node n is up when bit (n - 1) % 8 of
//                           byte (n - 1) / 8 is set
//    6 + 2F       N records, node 1 first:
//                   0   1   status: 0 not up; blank or Q no caller; any
//                           other a caller is on (N running an event and H
//                           handling mail too, as the board counts them)
//                   4   26  the caller's name, NUL-terminated ("SYSOP" for
//                           the sysop, an alias when the board shows them)
//                  55   49  the operation: with status O (logging in), the
//                           name being logged in, NUL-terminated
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

struct NodeStatusRead;

class NodeStatus {
 public:
  // The lowest node on which the user of `name` is on, under that name or
  // `alias` (when not empty), 0 when none. The sysop's own account, USERS
  // record 1, is on as "SYSOP" too.
  unsigned node_of(std::string_view name, std::uint64_t users_record,
                   std::string_view alias = {}) const;

  // True when a node's status says a caller is on it: anything but 0, a
  // blank or Q, as the board counts them.
  static bool caller_is_on(std::uint8_t status) {
    return status != 0 && status != ' ' && status != 'Q';
  }

  // A node whose up flag is set, as its record reads.
  struct UpNode {
    unsigned number = 0;
    std::uint8_t status = 0;
    std::string name;       // the name field; empty when no caller is on
    std::string operation;  // the name being logged in, with status O; else empty
  };
  // The nodes that are up, lowest first: how many, and each; the file's
  // node count.
  std::size_t up_count() const { return up_.size(); }
  UpNode up_node(std::size_t i) const;
  unsigned node_count() const { return node_count_; }
  // The lowest node on which a caller is logging in and types his
  // password: status O with neither a name nor the name being logged in.
  // The node holds his USERS record already, whose user is not yet known;
  // 0 for none.
  unsigned logging_in_node() const { return logging_in_; }

 private:
  // Every node that is up, small, and the callers apart, their names in
  // one string: a file of 65,535 nodes up costs 12 bytes a node, and a
  // caller some 30 more.
  struct Up {
    std::uint32_t number;
    std::uint8_t status;
    std::int32_t caller;  // into callers_; -1 for none
  };
  struct Caller {
    std::uint32_t number;
    std::uint8_t status;
    std::uint8_t name_size;       // its name, at text_at in text_
    std::uint8_t operation_size;  // then the name being logged in
    std::uint32_t text_at;
  };
  std::string_view name_of(const Caller& c) const {
    return std::string_view(text_).substr(c.text_at, c.name_size);
  }
  std::string_view operation_of(const Caller& c) const {
    return std::string_view(text_).substr(c.text_at + c.name_size, c.operation_size);
  }
  void add_caller(unsigned node, std::uint8_t status, std::string_view name,
                  std::string_view operation);
  // The file's node records, as its header places them.
  struct Records {
    File& file;
    const std::string& label;
    const std::vector<std::uint8_t>& up;  // the up flags, a bit a node
    std::uint64_t first;                  // where node 1's record starts
    std::uint64_t nodes;
    std::uint64_t record_size;
    bool is_up(std::uint64_t n) const { return (up[n / 8] >> (n % 8) & 1) != 0; }
  };
  // Node `n`'s record (from 0), whose used fields `record` points at.
  void take(std::uint64_t n, const std::uint8_t* record);
  // Of each node that is up: its records read whole, many per call; or
  // only the fields used (a record of a size no board writes).
  Status read_whole(const Records& records);
  Status read_used_fields(const Records& records);

  std::vector<Up> up_;
  std::vector<Caller> callers_;  // in node order
  std::string text_;
  unsigned node_count_ = 0;
  unsigned logging_in_ = 0;
  // The callers by the hash of each name they show (a name, or the one
  // being logged in: hash << 32 | caller), sorted, built when first asked:
  // a file the nodes write may hold 65,535 callers, and each change asks.
  mutable std::vector<std::uint64_t> by_name_;
  mutable bool indexed_ = false;

  friend NodeStatusRead read_node_status(HostPaths& paths, const std::string& path);
  static Status read(HostPaths& paths, const std::string& path, NodeStatus& out, std::string& note);
};

// What reading the node status file found.
struct NodeStatusRead {
  Status status = Status::ok();  // not ok when who is on cannot be known
  NodeStatus nodes;
  std::string note;  // why nobody counts as online; empty when the file was read
};

// Reads the file that `path` names, only to read: a file the run cannot
// write still tells who is on. An empty path means the board is not
// networked. Only the up flags, and the status and name of the nodes that
// are up, are read, so a file of any size costs at most one small read per
// up node. When the file does not exist (no node has started), or is not
// one this program knows (a node would start it afresh), nobody counts as
// online and the note says why. The status fails when the file exists but
// cannot be opened, or a read of it fails: who is on is then not known.
NodeStatusRead read_node_status(HostPaths& paths, const std::string& path);

}  // namespace orvane
