/*
 * Prepares boards with pending changes and judges the state a run leaves, even one that ended
 * half-way. The user records are first made to differ from what the changes write, so a write that
 * did not happen can be seen. A state is then checked in two ways: masked() blanks what may change
 * so that the rest can be compared, and order_broken() reads the list and the user files together.
 * The checks find blocks and records through the Pending list, so it must be the one the board was
 * written with.
 */
#include "three_changes.h"

namespace orvane::test {
namespace {

// Changes ASCII letters only, whatever the locale: "2LIVE CREW" becomes "2live crew".
std::string lower(std::string name) {
  for (char& c : name)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return name;
}

}  // namespace

// write_board() appends the changes in list order after the header, so `block` must be the
// position in the list, counted from 1.
const std::vector<Pending> kPending = {
    {1, 12, "JOHN DOE", 30}, {2, 0, "ZED NOBODY", 20}, {3, 8, "2LIVE CREW", 20}};

// JOHN DOE ends at level 40 (block 5) and SUSAN HOLT at 90 (block 8), the later change of each.
const std::vector<Pending> kSeveral = {
    {1, 12, "JOHN DOE", 30}, {2, 0, "ZED NOBODY", 20},  {3, 8, "2LIVE CREW", 20},
    {4, 0, "", 20},          {5, 12, "JOHN DOE", 40},   {6, 10, "SUSAN HOLT", 100},
    {7, 4, "MARY CHEN", 30}, {8, 10, "SUSAN HOLT", 90},
};

void write_board(const std::string& root, const std::vector<Pending>& pending) {
  sample::write_sample_board(root);
  // Nobody is on: MARY CHEN's node is free.
  sample::write_file(root + "/C/PCB/MAIN/USERNET.XXX", sample::node_status_file(25, {}));
  Bytes list = sample::change_list_header();
  for (const Pending& p : pending) {
    Bytes r = sample::change_record(0, p.security, p.name, 0);
    list.insert(list.end(), r.begin(), r.end());
  }
  sample::write_file(root + "/" + kChangeList, list);
  // The bytes a change writes differ from what its user's records hold (the
  // names only in case, so that the records still hold the user), so that
  // each write, lost or torn, leaves a state of its own.
  Bytes users = read_file(root + "/" + kUsers);
  Bytes inf = read_file(root + "/" + kUsersInf);
  for (const Pending& p : pending) {
    // A change without a user has no record to alter, and record 0 would give an offset before the
    // file.
    if (p.record == 0) continue;
    const std::size_t base = (p.record - 1) * 400u;
    patch(users, base, padded(lower(p.name)));
    // Nonzero here because a change writes zeros to these fields, as expect_user_change() has it.
    patch(users, base + 192, {9});
    patch(users, base + 398, {0x2C, 0x01});
    patch(inf, kSampleInfFirst + (p.record - 1) * kSampleInfRecordSize, padded(lower(p.name)));
  }
  sample::write_file(root + "/" + kUsers, users);
  sample::write_file(root + "/" + kUsersInf, inf);
}

void write_files(const std::string& root, const Files& files) {
  for (const auto& [rel, bytes] : files)
    sample::write_file(root + "/" + rel, bytes);
}

// The files with every field a change may write blanked out.
Files masked(Files files, const std::vector<Pending>& pending) {
  for (const Pending& p : pending) {
    Bytes& list = files.at(kChangeList);
    // The status and record number are blanked for misses too, since a run marks those as well;
    // the user files only for users on the board.
    patch(list, p.block * 62u, {0, 0});
    patch(list, p.block * 62u + 60, {0, 0});
    if (p.record == 0) continue;
    const std::size_t base = (p.record - 1) * 400u;
    Bytes& users = files.at(kUsers);
    patch(users, base, Bytes(25, 0));
    patch(users, base + 100, {0});
    patch(users, base + 107, {0});
    patch(users, base + 192, {0});
    patch(users, base + 398, {0, 0});
    patch(files.at(kUsersInf), kSampleInfFirst + (p.record - 1) * kSampleInfRecordSize,
          Bytes(25, 0));
  }
  return files;
}

std::string order_broken(const Files& state, const std::vector<Pending>& pending) {
  const Bytes& list = state.at(kChangeList);
  const Bytes& users = state.at(kUsers);
  const Bytes& inf = state.at(kUsersInf);
  for (const Pending& p : pending) {
    if (p.record == 0) continue;
    const Pending* last = &p;
    bool any_pending = false;
    // Scans the whole list, so `last` ends at the user's latest change and `any_pending` covers
    // them all.
    for (const Pending& q : pending) {
      if (q.record != p.record) continue;
      last = &q;
      any_pending = any_pending || (list[q.block * 62u] == 0 && list[q.block * 62u + 1] == 0);
    }
    if (last != &p) continue;  // each user once, at the last change
    const bool last_pending = list[p.block * 62u] == 0 && list[p.block * 62u + 1] == 0;
    const std::string who = p.name + " (block " + std::to_string(p.block) + ")";
    // With blocks 1 and 5 for one user, 5 done and 1 pending is the broken order; 1 done and 5
    // pending is fine.
    if (any_pending && !last_pending) {
      return who + ": done while an earlier change of the user is pending";
    }
    // With a change still pending, the user files may hold any stage, so they are not checked.
    if (any_pending) continue;
    const std::size_t base = (p.record - 1) * 400u;
    const Bytes name = padded(p.name);
    if (!std::equal(name.begin(), name.end(), users.begin() + base) ||
        !std::equal(name.begin(), name.end(),
                    inf.begin() + kSampleInfFirst + (p.record - 1) * kSampleInfRecordSize)) {
      return who + ": all done, and the user files do not hold the last one's name";
    }
    // The level is compared with the list's present byte, not with `p.security`, so a record
    // rewritten during the run is judged by its new level.
    if (users[base + 107] != list[p.block * 62u + 4]) {
      return who + ": all done, and USERS holds level " + std::to_string(users[base + 107]) +
             ", not the last one's " + std::to_string(list[p.block * 62u + 4]);
    }
  }
  return "";
}

// Where two sets of files first differ, for a readable failure.
std::string difference(const Files& a, const Files& b) {
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end()) return name + " is missing";
    if (bytes.size() != it->second.size()) return name + " differs in size";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != it->second[i]) return name + " differs at offset " + std::to_string(i);
    }
  }
  // Every file of `a` was found equal in `b`, so unequal counts mean that `b` has more.
  return a.size() == b.size() ? "" : "a file more";
}

}  // namespace orvane::test
