// Shows a sample board's pending changes, and what a run changed in it.
//
//   board_report pending BOARD          the records of BEL.USE
//   board_report compare BEFORE AFTER   the user records that differ, side by side
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/bytes.h"
#include "board/change_record.h"
#include "board/user_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, the same as an empty file, and no message.
// The loops below then find no whole record and print nothing for it.
Bytes read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a fixed-width field up to its first NUL, its width or the end of the data, then drops
// trailing blanks, so blank-padded and NUL-ended names come out alike. A name field holding "JOHN
// DOE", a NUL and "ER" gives "JOHN DOE".
std::string text(const Bytes& b, std::size_t at, std::size_t width) {
  std::string s;
  for (std::size_t i = at; i < at + width && i < b.size() && b[i] != 0; ++i)
    s += char(b[i]);
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

struct Layout {
  std::string users, users_inf, change_list;
  explicit Layout(const std::string& root)
      : users(root + "/C/PCB/MAIN/USERS"),
        users_inf(root + "/C/PCB/MAIN/USERS.INF"),
        change_list(root + "/C/BELMARQ/BEL.USE") {}
};

int pending(const std::string& root) {
  Bytes list = read(Layout(root).change_list);
  std::printf("BEL.USE in %s/C/BELMARQ:\n", root.c_str());
  std::printf("  %-5s  %-7s  %-25s  %8s  %6s\n", "block", "status", "name", "security", "record");
  // Block 0 is the list's header, so records start at block 1. The bound asks for the record's
  // last byte, which leaves out a cut-off tail: eight blocks of 62 bytes, 496 in all, give k from
  // 1 to 7.
  for (std::size_t k = 1; (k + 1) * orvane::kChangeRecordSize <= list.size(); ++k) {
    const std::size_t at = k * orvane::kChangeRecordSize;
    unsigned status = orvane::get_u16(list, at);
    // Any nonzero status shows as done. The name field is 52 bytes wide, but the column pads to
    // 25, so a longer name pushes the later columns right.
    std::printf("  %-5zu  %-7s  %-25s  %8u  %6u\n", k, status == 0 ? "pending" : "done",
                text(list, at + 8, 52).c_str(), list[at + 4], orvane::get_u16(list, at + 60));
  }
  return 0;
}

// Pairs records by position, not by name: record n before is set against record n after.
// Differences do not affect the exit status, which is 0 either way.
int compare(const std::string& before_root, const std::string& after_root) {
  Layout before(before_root), after(after_root);
  Bytes u0 = read(before.users), u1 = read(after.users);
  Bytes i0 = read(before.users_inf), i1 = read(after.users_inf);
  // The first record lies past the 16-byte header and the 34-byte application entries: one
  // application gives 16 + 34 = 50. Both this offset and the record size come from the file before
  // the run and are used for the file after it too.
  const std::size_t inf_first = 16 + 34 * orvane::get_u16(i0, 10);
  const std::size_t inf_size = orvane::get_u32(i0, 12);

  std::printf("%-28s  %-30s  %s\n", "", "before", "after");
  // Stops at the last whole record that both files have, so users appended by the run are not
  // listed.
  for (std::size_t n = 1;
       n * orvane::kUsersRecordSize <= u0.size() && n * orvane::kUsersRecordSize <= u1.size();
       ++n) {
    const std::size_t at = (n - 1) * orvane::kUsersRecordSize;
    // A record whose USERS bytes are all equal is passed over here, before its USERS.INF name is
    // looked at; a change in USERS.INF alone is therefore not reported.
    if (std::equal(u0.begin() + at, u0.begin() + at + orvane::kUsersRecordSize, u1.begin() + at))
      continue;
    // Prints the row even when both sides agree, so a changed record is seen whole; the arrow
    // marks the fields that differ.
    auto row = [](const char* field, const std::string& a, const std::string& b) {
      std::printf("  %-26s  %-30s  %s%s\n", field, a.c_str(), b.c_str(), a == b ? "" : "   <-");
    };
    std::printf("USERS record %zu\n", n);
    row("name", "'" + text(u0, at, orvane::kPaddedNameSize) + "'",
        "'" + text(u1, at, orvane::kPaddedNameSize) + "'");
    auto flags = [](std::uint8_t byte) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%02X%s", byte, byte & 1 ? " (dirty)" : "");
      return std::string(hex);
    };
    row("flags (byte 100)", flags(u0[at + orvane::kUsersFlagsOffset]),
        flags(u1[at + orvane::kUsersFlagsOffset]));
    row("security level", std::to_string(u0[at + orvane::kUsersSecurityOffset]),
        std::to_string(u1[at + orvane::kUsersSecurityOffset]));
    // The conference is held twice, in a byte and in a wider field, and the two can differ: the
    // sample's SUSAN HOLT, in conference 300, has 255 in the byte and 300 in the wide one. Hence
    // two rows.
    row("last conference", std::to_string(u0[at + orvane::kUsersLastConferenceOffset]),
        std::to_string(u1[at + orvane::kUsersLastConferenceOffset]));
    row("last conference (wide)",
        std::to_string(orvane::get_u16(u0, at + orvane::kUsersLastConferenceWideOffset)),
        std::to_string(orvane::get_u16(u1, at + orvane::kUsersLastConferenceWideOffset)));
    // The link is read from the record before the run and used for both sides. It counts from 1:
    // with records of 59 bytes starting at 50, record 4 is at 50 + 3 * 59 = 227.
    std::size_t r = orvane::get_u32(u0, at + orvane::kUsersInfRecordOffset);
    std::size_t inf_at = inf_first + (r - 1) * inf_size;
    // A link of 0 makes r - 1 wrap around, so r is tested before the offset is used. A link past
    // the end of either file drops the row.
    if (r >= 1 && inf_at + orvane::kPaddedNameSize <= i0.size() &&
        inf_at + orvane::kPaddedNameSize <= i1.size()) {
      row(("USERS.INF record " + std::to_string(r) + " name").c_str(),
          "'" + text(i0, inf_at, orvane::kPaddedNameSize) + "'",
          "'" + text(i1, inf_at, orvane::kPaddedNameSize) + "'");
    }
  }
  Bytes l0 = read(before.change_list), l1 = read(after.change_list);
  for (std::size_t k = 1; (k + 1) * orvane::kChangeRecordSize <= l0.size() &&
                          (k + 1) * orvane::kChangeRecordSize <= l1.size();
       ++k) {
    const std::size_t at = k * orvane::kChangeRecordSize;
    // Statuses alone decide what is printed: a record done in both lists is passed over silently,
    // even if its other bytes differ.
    if (orvane::get_u16(l0, at) == orvane::get_u16(l1, at)) {
      if (orvane::get_u16(l1, at) == 0) {
        std::printf("BEL.USE record %zu (%s): still pending, for the next run\n", k,
                    text(l1, at + 8, 52).c_str());
      }
      continue;
    }
    std::printf("BEL.USE record %zu (%s): pending -> done, record number %u\n", k,
                text(l1, at + 8, 52).c_str(), orvane::get_u16(l1, at + 60));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "pending") return pending(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "compare") return compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: board_report pending BOARD | compare BEFORE AFTER\n");
  return 2;
}
