// The whole run on any bytes of BEL.USE, the name index, USERS and USERS.INF.
//
// The input is four pieces, each a 16-bit little-endian length and its
// bytes: BEL.USE, an index file (stood in for all 26 letters), USERS,
// USERS.INF. Beyond "no crash" the run must hold to this: no file grows;
// a record is marked done only with its user's bytes written, into records
// that held that user; no byte changes but the named fields of the users
// of records marked done; and every byte changed stands in a sound line of
// the journal, the one file the run may make.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "board/bytes.h"
#include "board/change_record.h"
#include "board/user_files.h"
#include "driver/run_driver.h"
#include "journal_check.h"
#include "memory_host.h"
#include "sample_board.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kBlock = orvane::kChangeRecordSize;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

Bytes take(const std::uint8_t*& data, std::size_t& size) {
  std::size_t length = 0;
  if (size >= 2) {
    length = data[0] | (data[1] << 8);
    data += 2;
    size -= 2;
  } else {
    size = 0;
  }
  length = std::min(length, size);
  Bytes piece(data, data + length);
  data += length;
  size -= length;
  return piece;
}

Bytes padded(const std::string& name) {
  Bytes bytes(25, ' ');
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 25), bytes.begin());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string main = "/c/PCB/MAIN/";
  const std::string list_path = "/c/BELMARQ/BEL.USE";
  orvane::test::MemoryHost host;
  host.vars["ORVANE_DRIVE_C"] = "/c";
  host.vars["XDG_STATE_HOME"] = "/state";
  host.cwd = "/c/BELMARQ";
  const std::string dat = orvane::sample::pcboard_dat("C:\\PCB\\MAIN\\", "C:\\PCB\\MAIN\\USERS",
                                                      "C:\\PCB\\MAIN\\USERS.INF");
  host.files["/c/PCB/PCBOARD.DAT"] = Bytes(dat.begin(), dat.end());
  host.files[list_path] = take(data, size);
  const Bytes index = take(data, size);
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    host.files[main + "PCBNDX." + letter] = index;
  host.files[main + "USERS"] = take(data, size);
  host.files[main + "USERS.INF"] = take(data, size);
  const auto before = host.files;

  const char* argv[] = {"orvane", "C:\\PCB\\PCBoard.DAT"};
  const int status = orvane::run_main(2, argv, host);
  check(status == 0);  // every file is there and no operation fails
  const std::string journal_path = "/state/orvane/c-BELMARQ/journal";
  check(host.files.size() == before.size() + host.files.count(journal_path));
  for (const auto& [path, bytes] : before)
    check(host.files.at(path).size() == bytes.size());

  // The records marked done, and the last change each user got.
  struct Done {
    std::string name;
    std::uint8_t security;
  };
  std::map<std::uint16_t, Done> last;
  std::vector<std::string> names;
  const Bytes& list0 = before.at(list_path);
  const Bytes& list1 = host.files.at(list_path);
  for (std::size_t at = kBlock; at + kBlock <= list0.size(); at += kBlock) {
    const bool now_done = orvane::get_u16(list0, at) == 0 && orvane::get_u16(list1, at) != 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const bool named = i < 2 || i >= 60;
      check(list0[at + i] == list1[at + i] || (now_done && named));
    }
    if (!now_done) continue;
    check(orvane::get_u16(list1, at) == 1);
    const std::uint16_t record = orvane::get_u16(list1, at + 60);
    check(record != 0);
    const char* text = reinterpret_cast<const char*>(&list1[at + 8]);
    std::string name(text, strnlen(text, 52));
    last[record] = {name, list1[at + 4]};
    names.push_back(name);
  }
  for (std::size_t at = list0.size() - list0.size() % kBlock; at < list0.size(); ++at) {
    check(list0[at] == list1[at]);
  }

  // USERS: only the named fields of those users, and they hold the change.
  const Bytes& users0 = before.at(main + "USERS");
  const Bytes& users1 = host.files.at(main + "USERS");
  for (std::size_t i = 0; i < users0.size(); ++i) {
    if (users0[i] == users1[i]) continue;
    const std::size_t field = i % orvane::kUsersRecordSize;
    const bool named = field < orvane::kPaddedNameSize || field == orvane::kUsersFlagsOffset ||
                       field == orvane::kUsersSecurityOffset ||
                       field == orvane::kUsersLastConferenceOffset ||
                       field >= orvane::kUsersLastConferenceWideOffset;
    check(named && last.count(static_cast<std::uint16_t>(i / orvane::kUsersRecordSize + 1)));
  }
  for (const auto& [record, change] : last) {
    const std::size_t base = (record - 1) * orvane::kUsersRecordSize;
    check(base + orvane::kUsersRecordSize <= users1.size());
    check(
        std::equal(users1.begin() + base, users1.begin() + base + 25, padded(change.name).begin()));
    check(users1[base + orvane::kUsersSecurityOffset] == change.security &&
          users1[base + orvane::kUsersLastConferenceOffset] == 0);
    check(users1[base + orvane::kUsersFlagsOffset] ==
          (users0[base + orvane::kUsersFlagsOffset] | 1));  // dirty, the other bits kept
    const std::string held(users0.begin() + base, users0.begin() + base + 25);
    check(orvane::same_user_name(held, change.name));  // never another user's record
    check(users1[base + 398] == 0 && users1[base + 399] == 0);
  }

  // USERS.INF: a changed byte lies in a 25-byte name of a record marked done.
  const Bytes& inf0 = before.at(main + "USERS.INF");
  const Bytes& inf1 = host.files.at(main + "USERS.INF");
  for (std::size_t i = 0; i < inf0.size(); ++i) {
    if (inf0[i] == inf1[i]) continue;
    bool inside = false;
    for (const std::string& name : names) {
      const Bytes want = padded(name);
      for (std::size_t w = i >= 24 ? i - 24 : 0; w <= i && w + 25 <= inf1.size() && !inside; ++w) {
        inside = std::equal(want.begin(), want.end(), inf1.begin() + w);
      }
    }
    check(inside);
  }

  // Every changed byte of the user files stands in a sound change line.
  orvane::test::JournaledBytes journaled;
  if (host.files.count(journal_path)) {
    const Bytes& journal = host.files.at(journal_path);
    const std::string text(journal.begin(), journal.end());
    check(text.empty() || text.back() == '\n');
    journaled = orvane::test::journaled_bytes(text);
    check(journaled.unsound == 0);
  }
  for (std::size_t i = 0; i < users0.size(); ++i)
    check(users0[i] == users1[i] || journaled.named["USERS"].count(i));
  for (std::size_t i = 0; i < inf0.size(); ++i)
    check(inf0[i] == inf1[i] || journaled.named["USERS.INF"].count(i));

  // Nothing else is ever written.
  for (const auto& [path, bytes] : before) {
    if (path == list_path || path == main + "USERS" || path == main + "USERS.INF") continue;
    check(host.files.at(path) == bytes);
  }
  return 0;
}
