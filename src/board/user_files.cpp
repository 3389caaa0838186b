/*
 * Opens the board's USERS and USERS.INF, finds and checks one user's record in both, and plans,
 * verifies and writes changes to its fields. open_user_files comes first: it fills the sizes, the
 * USERS.INF layout and the alias offset on which the offset functions and the record check depend.
 * check_user_records gives a UserTarget and, when asked, the bytes it read, and plan_user_change
 * turns these into writes that carry old and new bytes. fields_hold_before compares the old bytes
 * with the files, write_fields stores the new ones, and sync_user_files syncs both files.
 */
#include "board/user_files.h"

#include <algorithm>
#include <vector>

#include "board/bytes.h"

namespace orvane {
namespace {

constexpr const char* kUsers = "USERS";
constexpr const char* kUsersInf = "USERS.INF";
constexpr std::string_view kAliasApplication = "PCBALIAS";
constexpr std::uint16_t kAliasVersion = 10;

}  // namespace

namespace {

// Why the header cannot describe the records that follow it; empty when it can.
Status check_inf_header(File& file, std::uint64_t size,
                        std::span<const std::uint8_t, kUsersInfHeaderSize> header,
                        std::string& damage, std::optional<std::uint64_t>& alias_offset,
                        std::vector<std::string>& past_record) {
  // Damage is reported in `damage` with an ok status; a failed status means only that the add-on
  // table could not be read.
  const std::uint64_t record_size = get_u32(header, kUsersInfRecordSizeOffset);
  const std::uint64_t applications = get_u16(header, kUsersInfApplicationCountOffset);
  damage.clear();
  if (record_size < kPaddedNameSize) {
    damage = "its record size (" + std::to_string(record_size) + ") leaves no room for a name";
    return Status::ok();
  }
  // The table must fit in the file before any of it is read. The count is a 16-bit field and the
  // sum is made in 64 bits, so it cannot overflow.
  if (kUsersInfHeaderSize + applications * kUsersInfApplicationSize > size) {
    damage = "its add-on table runs past the end of the file";
    return Status::ok();
  }
  // The board's own rule: the parts add up to the record.
  std::uint64_t fixed = get_u16(header, kUsersInfStaticSizeOffset) +
                        std::uint64_t{get_u32(header, kUsersInfConferenceSizeOffset)};
  // `fixed` adds up the bytes a record holds once, `per_conference` those that each add-on needs
  // for every conference.
  std::uint64_t per_conference = 0;
  std::vector<std::uint8_t> table;
  constexpr std::uint64_t kAddOnsPerRead = 1024;
  // Reading 1,024 entries at a time bounds the buffer, however many of the possible 65,535 add-ons
  // the header claims.
  for (std::uint64_t first = 0; first < applications; first += kAddOnsPerRead) {
    const std::uint64_t count = std::min(kAddOnsPerRead, applications - first);
    table.resize(count * kUsersInfApplicationSize);
    if (Status s = read_exact(file, kUsersInf,
                              kUsersInfHeaderSize + first * kUsersInfApplicationSize, table);
        !s.is_ok()) {
      return s;
    }
    for (std::uint64_t a = 0; a < count; ++a) {
      const auto entry = std::span(table).subspan(a * kUsersInfApplicationSize);
      fixed += get_u16(entry, kApplicationRecordPartOffset);
      per_conference += get_u16(entry, kApplicationConferencePartOffset);
      const std::string_view name = as_text(entry.first(kApplicationNameWidth));
      const std::uint64_t place = get_u32(entry, kApplicationPlaceOffset);
      const std::uint64_t part = get_u16(entry, kApplicationRecordPartOffset);
      // An add-on placed past the record is listed by name but does not count as damage, so the
      // file's records can still be addressed.
      if (place + part > record_size) {
        past_record.push_back(std::string(name.substr(0, name.find('\0'))) + " (offset " +
                              std::to_string(place) + ", " + std::to_string(part) + " bytes)");
      }
      // Name, version, field size and place must all match before the alias is used; otherwise the
      // offset stays unset and aliases are treated as not kept. If several entries match, the last
      // one decides.
      if (name.substr(0, name.find('\0')) == kAliasApplication &&
          get_u16(entry, kApplicationVersionOffset) == kAliasVersion &&
          get_u16(entry, kApplicationRecordPartOffset) == kPaddedNameSize &&
          place + kPaddedNameSize <= record_size) {
        alias_offset = place;
      }
    }
  }
  // With 200 fixed bytes and 5 per conference, a record of 230 passes (30 % 5 is 0) and one of 232
  // does not. The first test keeps the unsigned subtraction from wrapping, and the case of 0 per
  // conference avoids a division by zero.
  const bool adds_up =
      record_size >= fixed &&
      (per_conference == 0 ? record_size == fixed : (record_size - fixed) % per_conference == 0);
  if (!adds_up) {
    damage = "its record size (" + std::to_string(record_size) +
             ") is not what its parts and add-ons add up to";
  }
  return Status::ok();
}

}  // namespace

Status open_user_files(HostPaths& paths, const BoardPaths& board, UserFiles& files, Access access) {
  // `opened` counts the files opened so far, so after a failure it tells which open failed: 0 for
  // USERS, 1 for USERS.INF. With 2, the failure came from a later size or header read.
  files.opened = 0;
  // The resolved paths are kept for replaced_user_file, which looks at them again later. One that
  // does not resolve is kept empty and is skipped there.
  files.users_at = paths.resolve(board.users_path).value_or("");
  files.inf_at = paths.resolve(board.users_inf_path).value_or("");
  OpenResult users = paths.open(board.users_path, PathOrigin::kBoard, access);
  if (!users.file) return Status::failure(users.code(), kUsersOpenFailure);
  files.users = std::move(users.file);
  files.opened = 1;
  OpenResult inf = paths.open(board.users_inf_path, PathOrigin::kBoard, access);
  files.users_inf = std::move(inf.file);
  if (!files.users_inf) {
    return Status::failure(inf.code(), "Error in opening the USERS.INF file. Exiting Orvane.\n");
  }
  files.opened = 2;
  files.record_locks = board.networked;
  if (Status s = file_size(*files.users, kUsers, files.users_size); !s.is_ok()) return s;
  if (Status s = file_size(*files.users_inf, kUsersInf, files.inf_size); !s.is_ok()) return s;
  // These values stand when the file is too short for a header. A record size of 0 makes
  // inf_record_count return 0, so no USERS.INF record can be addressed, yet opening still succeeds
  // and the damage text gives the reason.
  files.inf_first = 0;
  files.inf_record_size = 0;
  files.header_damage = "it is shorter than its header";
  if (files.inf_size >= kUsersInfHeaderSize) {
    std::array<std::uint8_t, kUsersInfHeaderSize> header;
    if (Status s = read_exact(*files.users_inf, kUsersInf, 0, header); !s.is_ok()) return s;
    files.alias_offset.reset();
    files.addons_past_record.clear();
    if (Status s = check_inf_header(*files.users_inf, files.inf_size, header, files.header_damage,
                                    files.alias_offset, files.addons_past_record);
        !s.is_ok()) {
      return s;
    }
    files.inf_first = kUsersInfHeaderSize +
                      kUsersInfApplicationSize * get_u16(header, kUsersInfApplicationCountOffset);
    // The size is taken over only from a sound header; after damage it stays 0 and every USERS.INF
    // record number is out of range.
    if (files.header_damage.empty())
      files.inf_record_size = get_u32(header, kUsersInfRecordSizeOffset);
  }
  return Status::ok();
}

// `record` counts from 1; 0 would wrap the offset. `wait_left_ms` is a budget that successive
// calls share: each call waits no longer than what is left of it and takes off the time it used.
LockResult lock_user_record(HostProcess& process, UserFiles& files, std::uint64_t record,
                            unsigned& wait_left_ms) {
  const std::uint64_t offset = (record - 1) * kUsersRecordSize;
  const std::uint64_t start = process.monotonic_ms();
  const unsigned wait = std::min(kRecordLockWaitMs, wait_left_ms);
  for (;;) {
    LockResult taken = files.users->lock_range(offset, kUsersRecordSize);
    const std::uint64_t waited = process.monotonic_ms() - start;
    // The lock is tried at least once, even with no budget left. A result that is still busy
    // therefore means that the time ran out or a stop signal came; other errors return at once
    // without a retry.
    if (!taken.busy() || waited >= wait || process.stop_signal() != 0) {
      // A pause can overshoot the budget: with 40 ms left and 55 ms waited, the smaller value is
      // taken off and the budget ends at 0 instead of wrapping.
      wait_left_ms -= static_cast<unsigned>(std::min<std::uint64_t>(waited, wait_left_ms));
      return taken;
    }
    process.pause_ms(kRecordLockRetryMs);
  }
}

LockHeld user_record_locked(UserFiles& files, std::uint64_t record) {
  // The range must stay the same as the one lock_user_record takes, or the answer would be about
  // other bytes.
  return files.users->lock_held((record - 1) * kUsersRecordSize, kUsersRecordSize);
}

// Compares the identity of each open file with that of whatever now stands at its path. Writes
// through the open handle would not reach a file that had been put in its place. USERS is looked
// at first, and only the first replaced file is reported.
Status replaced_user_file(HostFiles& host, UserFiles& files, std::optional<UserFile>& replaced) {
  replaced.reset();
  const std::pair<UserFile, File*> open[] = {{UserFile::kUsers, files.users.get()},
                                             {UserFile::kUsersInf, files.users_inf.get()}};
  for (const auto& [which, file] : open) {
    const std::string& at = which == UserFile::kUsers ? files.users_at : files.inf_at;
    if (!file || at.empty()) continue;
    const IdResult held = file->id();
    if (held.error != 0)
      return io_failure("reading the identity of", user_file_label(which), held.error);
    if (!held.id) continue;  // a file that keeps none
    const IdResult now = host.id_of(at);
    // Gone from its path is replaced too: nothing stands there for the board.
    if (now.error != 0 && !now.missing()) {
      return io_failure("reading the identity of", user_file_label(which), now.error);
    }
    if (!now.id || *now.id != *held.id) {
      replaced = which;
      return Status::ok();
    }
  }
  return Status::ok();
}

std::optional<std::uint64_t> users_record_offset(const UserFiles& files, std::uint64_t record) {
  // Integer division leaves out a partial record at the end of the file, so an offset returned
  // here has a whole record behind it as of the size read at opening.
  if (record == 0 || record > files.users_size / kUsersRecordSize) return std::nullopt;
  return (record - 1) * kUsersRecordSize;
}

std::uint64_t inf_record_count(const UserFiles& files) {
  // The first test prevents a division by zero for a damaged header, the second an unsigned wrap
  // for a file that ends before its first record.
  if (files.inf_record_size == 0 || files.inf_size < files.inf_first) return 0;
  return (files.inf_size - files.inf_first) / files.inf_record_size;
}

std::optional<std::uint64_t> inf_record_offset(const UserFiles& files, std::uint64_t record) {
  if (record == 0 || record > inf_record_count(files)) return std::nullopt;
  return files.inf_first + (record - 1) * files.inf_record_size;
}

bool is_inf_record_start(const UserFiles& files, std::uint64_t offset) {
  // With records of 50 bytes from offset 100 and three of them, 100, 150 and 200 pass, 175 is not
  // on a boundary, and 250 is past the last. The count is tested first because it is 0 when the
  // record size is, which would break the remainder.
  return inf_record_count(files) != 0 && offset >= files.inf_first &&
         (offset - files.inf_first) % files.inf_record_size == 0 &&
         (offset - files.inf_first) / files.inf_record_size < inf_record_count(files);
}

Status read_user_bytes(UserFiles& files, UserFile file, std::uint64_t offset,
                       std::span<std::uint8_t> out, const PlannedBytes* planned) {
  File& open = file == UserFile::kUsers ? *files.users : *files.users_inf;
  if (Status s = read_exact(open, user_file_label(file), offset, out); !s.is_ok()) return s;
  // lay_over works on the bytes just read, so it has to run after the read; callers that pass
  // `planned` judge its result and not the plain file contents.
  if (planned) planned->lay_over(file, offset, out);
  return Status::ok();
}

// The rows are picked by the numeric value of UserField, so they must stay in the order of its
// enumerators. Offsets count from the start of the record, not of the file.
const FieldPlace& place_of(UserField field) {
  static constexpr FieldPlace kPlaces[] = {
      {UserFile::kUsers, kUsersNameOffset, kPaddedNameSize},
      {UserFile::kUsers, kUsersFlagsOffset, 1},
      {UserFile::kUsers, kUsersSecurityOffset, 1},
      {UserFile::kUsers, kUsersLastConferenceOffset, 1},
      {UserFile::kUsers, kUsersLastConferenceWideOffset, 2},
      {UserFile::kUsersInf, 0, kPaddedNameSize},
  };
  return kPlaces[static_cast<int>(field)];
}

const char* user_file_label(UserFile file) {
  return file == UserFile::kUsers ? kUsers : kUsersInf;
}

namespace {

// A record that does not suit the user gives an ok status and a reason in `refusal`; only a failed
// read gives a failed status. `target` is filled step by step, so after an early refusal its later
// fields keep their defaults.
Status check_records(UserFiles& files, std::uint16_t record, std::string_view name,
                     UserTarget& target, Refusal& refusal, const PlannedBytes* planned,
                     RecordBytes* bytes) {
  // Lets the rest of the method fill the same structure whether or not the caller wants the bytes
  // back.
  RecordBytes own;
  RecordBytes& read = bytes ? *bytes : own;
  target = UserTarget{};
  target.users_record = record;
  target.inf_record = record;
  refusal = Refusal::kOutsideUsers;
  const std::optional<std::uint64_t> users_offset = users_record_offset(files, record);
  if (!users_offset) return Status::ok();
  target.users_offset = *users_offset;

  // One read: the name, the flags, the security level, the USERS.INF link.
  std::array<std::uint8_t, kUsersReadSize>& head = read.users;
  if (Status s = read_user_bytes(files, UserFile::kUsers, target.users_offset, head, planned);
      !s.is_ok()) {
    return s;
  }
  const std::string_view name_now = as_text(std::span(head).subspan(0, kPaddedNameSize));
  // For a field of blanks only, find_last_not_of gives npos, npos + 1 is 0, and the name becomes
  // empty.
  target.name_now = std::string(name_now.substr(0, name_now.find_last_not_of(' ') + 1));
  target.flags = head[kUsersFlagsOffset];
  target.security_now = head[kUsersSecurityOffset];
  // Another user's record is refused; with the board's aliases kept, its
  // alias is still read, for a change that comes by the alias.
  const bool holds = same_user_name(name_now, name);
  // When USERS holds another user, that reason replaces whatever is passed in, kNone included. The
  // later steps can thus run just to collect the alias without ever letting the record through.
  auto refuse = [&](Refusal why) {
    refusal = holds ? why : Refusal::kOtherUserInUsers;
    return Status::ok();
  };
  if (!holds && !files.alias_offset) return refuse(Refusal::kOtherUserInUsers);

  // USERS.INF is addressed through its own header, and through the number the
  // USERS record keeps for it: the board does not promise the two files keep
  // the same order.
  const std::uint64_t inf_number = get_u32(head, kUsersInfRecordOffset);
  // The link is followed only if it points at an existing record. Otherwise the USERS record
  // number set above stays as the USERS.INF number, and the next line checks that one.
  if (inf_record_offset(files, inf_number)) target.inf_record = inf_number;
  const std::optional<std::uint64_t> inf_offset = inf_record_offset(files, target.inf_record);
  if (!inf_offset) return refuse(Refusal::kOutsideUsersInf);
  target.inf_offset = *inf_offset;

  // One read: the name, and the alias when the board keeps one.
  std::vector<std::uint8_t> inf_head(
      files.alias_offset ? std::max(kPaddedNameSize, *files.alias_offset + kPaddedNameSize)
                         : kPaddedNameSize);
  // The buffer runs from the start of the record to the end of the alias, or covers the name alone
  // when no alias is kept, so a single read serves both.
  if (Status s = read_user_bytes(files, UserFile::kUsersInf, target.inf_offset, inf_head, planned);
      !s.is_ok()) {
    return s;
  }
  // plan_user_change uses these bytes as the old value of the USERS.INF name.
  std::copy_n(inf_head.begin(), kPaddedNameSize, read.inf_name.begin());
  if (files.alias_offset) {
    target.alias = std::string(without_padding(
        as_text(std::span(inf_head).subspan(*files.alias_offset, kPaddedNameSize))));
  }
  // A record never filled in holds nobody yet: it is the user's to take.
  const std::string_view inf_text = as_text(std::span(inf_head).first(kPaddedNameSize));
  if (!without_padding(inf_text).empty() && !same_user_name(inf_text, name)) {
    return refuse(Refusal::kOtherUserInInf);
  }
  return refuse(Refusal::kNone);
}

}  // namespace

RecordCheck check_user_records(UserFiles& files, std::uint16_t record, std::string_view name,
                               const PlannedBytes* planned, RecordBytes* bytes) {
  RecordCheck check;
  check.status = check_records(files, record, name, check.target, check.refusal, planned, bytes);
  return check;
}

// Expects a target and bytes from the same check_user_records call, since the old values of the
// writes come from those bytes. Nothing is written here.
std::vector<FieldWrite> plan_user_change(const UserTarget& target, const RecordBytes& bytes,
                                         std::string_view name, std::uint8_t security,
                                         NameWrite names) {
  const std::array<std::uint8_t, kPaddedNameSize> padded = pad_name(name);
  const auto now = std::span(bytes.users);
  // The old value is cut to the length of the new one, so both sides of a write cover the same
  // bytes of the record.
  auto users = [&](UserField field, FieldBytes after) {
    const std::uint64_t offset = place_of(field).offset;
    return FieldWrite{field, target.users_offset + offset,
                      FieldBytes(now.subspan(offset, after.size())), after};
  };
  std::vector<FieldWrite> writes = {
      users(UserField::kName, FieldBytes(padded)),
      users(UserField::kFlags, {static_cast<std::uint8_t>(target.flags | kUsersDirtyFlag)}),
      users(UserField::kSecurityLevel, {security}),
      users(UserField::kLastConference, {0}),
      users(UserField::kLastConferenceWide, {0, 0}),
      FieldWrite{UserField::kInfName, target.inf_offset, FieldBytes(bytes.inf_name),
                 FieldBytes(padded)},
  };
  // The names are dropped from both files together, which leaves the four writes for flags,
  // security level and the two last-conference fields.
  if (names == NameWrite::kKeep) {
    std::erase_if(writes, [](const FieldWrite& w) {
      return w.field == UserField::kName || w.field == UserField::kInfName;
    });
  }
  return writes;
}

void add_dirty_flag(std::vector<FieldWrite>& writes, std::uint64_t users_offset,
                    std::uint8_t flags) {
  // A flag that is already set needs no write, so the list stays as it is.
  if ((flags & kUsersDirtyFlag) != 0) return;
  writes.push_back({UserField::kFlags,
                    users_offset + kUsersFlagsOffset,
                    {flags},
                    {static_cast<std::uint8_t>(flags | kUsersDirtyFlag)}});
}

// Tells whether each field still has the bytes its write was planned from. A difference is no
// error: it gives an ok status with `hold` false, and the rest is not compared.
Status fields_hold_before(UserFiles& files, std::uint64_t users_offset,
                          const std::vector<FieldWrite>& writes, bool& hold) {
  hold = true;
  std::array<std::uint8_t, kUsersRecordSize> record;
  bool read = false;
  for (const FieldWrite& w : writes) {
    std::array<std::uint8_t, kPaddedNameSize> bytes;
    const auto now = std::span(bytes).first(w.before.size());
    // Only a field that lies wholly inside the user's USERS record is served from the one record
    // read. The record is read when the first such field comes up; other fields are read one by
    // one at their own offsets.
    if (w.file() == UserFile::kUsers && w.offset >= users_offset &&
        w.offset + w.before.size() <= users_offset + kUsersRecordSize) {
      if (!read) {
        if (Status s = read_exact(*files.users, kUsers, users_offset, record); !s.is_ok()) return s;
        read = true;
      }
      std::copy_n(record.begin() + static_cast<long>(w.offset - users_offset), now.size(),
                  now.begin());
    } else {
      File& file = w.file() == UserFile::kUsers ? *files.users : *files.users_inf;
      if (Status s = read_exact(file, user_file_label(w.file()), w.offset, now); !s.is_ok()) {
        return s;
      }
    }
    if (!std::ranges::equal(now, w.before)) {
      hold = false;
      return Status::ok();
    }
  }
  return Status::ok();
}

// Fields are written in list order and the first failure ends the loop, so those before it are
// already in the files when a failed status comes back.
Status write_fields(UserFiles& files, const std::vector<FieldWrite>& writes) {
  for (const FieldWrite& w : writes) {
    File& file = w.file() == UserFile::kUsers ? *files.users : *files.users_inf;
    if (Status s = write_exact(file, user_file_label(w.file()), w.offset, w.after); !s.is_ok()) {
      return s;
    }
  }
  return Status::ok();
}

Status sync_user_files(UserFiles& files) {
  // If syncing USERS fails, USERS.INF is not synced and the first failure is returned.
  if (Status s = sync_file(*files.users, kUsers); !s.is_ok()) return s;
  return sync_file(*files.users_inf, kUsersInf);
}

}  // namespace orvane
