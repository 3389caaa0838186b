// --history and --undo on any bytes of the journal, which any program on the
// DOS side can write. Beyond "no crash": an undo that fails writes nothing;
// one that succeeds writes only the named fields of the user files (the
// name, flags, level and conferences of a USERS record, the first 25 bytes
// of a USERS.INF record), each byte it changes named in its own sound
// journal lines, and touches no other file but the journal, which only grows.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/user_files.h"
#include "driver/run_driver.h"
#include "journal_check.h"
#include "memory_host.h"
#include "sample_board.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

int run(orvane::test::MemoryHost& host, std::vector<const char*> argv) {
  argv.insert(argv.begin(), "orvane");
  return orvane::run_main(static_cast<int>(argv.size()), argv.data(), host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string main = "/c/PCB/MAIN/";
  const std::string journal_path = "/state/orvane/c-BELMARQ/journal";
  orvane::test::MemoryHost host;
  host.vars["ORVANE_DRIVE_C"] = "/c";
  host.vars["XDG_STATE_HOME"] = "/state";
  host.cwd = "/c/BELMARQ";
  host.clock += 3600;  // its own run id, after any the seeds hold
  const std::string dat = orvane::sample::pcboard_dat("C:\\PCB\\MAIN\\", "C:\\PCB\\MAIN\\USERS",
                                                      "C:\\PCB\\MAIN\\USERS.INF");
  host.files["/c/PCB/PCBOARD.DAT"] = Bytes(dat.begin(), dat.end());
  Bytes users;
  std::vector<std::string> names;
  for (const orvane::sample::User& user : orvane::sample::sample_users()) {
    const Bytes record = orvane::sample::users_record(user, user.record);
    users.insert(users.end(), record.begin(), record.end());
    names.push_back(user.name);
  }
  // As the run of the seeds left them: JOHN DOE (record 12) at level 30,
  // 2LIVE CREW (record 8) at 20, both flagged and in no conference.
  for (const auto& [record, level] : {std::pair(12, 30), std::pair(8, 20)}) {
    const std::size_t base = (record - 1) * 400u;
    users[base + 100] |= 1;
    users[base + 107] = static_cast<std::uint8_t>(level);
    users[base + 192] = users[base + 398] = users[base + 399] = 0;
  }
  host.files[main + "USERS"] = users;
  host.files[main + "USERS.INF"] = orvane::sample::users_inf_file(names, 1, 59);
  host.files["/c/BELMARQ/BEL.USE"] = orvane::sample::change_list_header();
  host.files[journal_path] = Bytes(data, data + size);
  const auto before = host.files;

  const int listed = run(host, {"--history"});
  check(listed == 0 || listed == 1);
  check(host.files == before);

  const int undone = run(host, {"--undo", "C:\\PCB\\PCBoard.DAT"});
  check(undone == 0 || undone == 1);
  for (const auto& [path, bytes] : before) {
    if (path == journal_path) continue;
    const Bytes& now = host.files.at(path);
    check(now.size() == bytes.size());
    if (undone != 0 || (path != main + "USERS" && path != main + "USERS.INF")) {
      check(now == bytes);
    }
  }
  const Bytes& journal = host.files.at(journal_path);
  check(journal.size() >= size && std::equal(data, data + size, journal.begin()));
  if (undone != 0) return 0;

  // What the undo's own lines name: only the lines it appended count (the
  // LF that ends a torn last line of the input leaves one unsound line).
  const std::string text(journal.begin() + static_cast<long>(size), journal.end());
  auto named = orvane::test::journaled_bytes(text).named;
  const Bytes& users_now = host.files.at(main + "USERS");
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (users[i] == users_now[i]) continue;
    const std::size_t field = i % orvane::kUsersRecordSize;
    check(field < orvane::kPaddedNameSize || field == orvane::kUsersFlagsOffset ||
          field == orvane::kUsersSecurityOffset || field == orvane::kUsersLastConferenceOffset ||
          field >= orvane::kUsersLastConferenceWideOffset);
    check(named["USERS"].count(i));
  }
  const Bytes& inf0 = before.at(main + "USERS.INF");
  const Bytes& inf1 = host.files.at(main + "USERS.INF");
  constexpr std::size_t kFirst = 16 + 34, kRecord = 59;
  for (std::size_t i = 0; i < inf0.size(); ++i) {
    if (inf0[i] == inf1[i]) continue;
    check(i >= kFirst && (i - kFirst) % kRecord < orvane::kPaddedNameSize);
    check(named["USERS.INF"].count(i));
  }
  return 0;
}
