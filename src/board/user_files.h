// The board's two user files, edited in place.
//
// USERS: 400-byte records, no header; record n at (n - 1) * 400. Read and
// written:
//   offset  width  field
//    0      25     name                  blank-padded, no terminator
//   100     1      flags                 bit 0 "dirty": a node holding the
//                                        record re-reads it before writing it
//   107     1      security_level
//   192     1      last_conference       0
//   385     4      (read) the user's record number in USERS.INF
//   398     2      last_conference_wide  0
//
// USERS.INF: a 16-byte header, application_count 34-byte add-on entries,
// then user records of user_record_size bytes; record r at
// 16 + 34 * application_count + (r - 1) * user_record_size. Its first 25
// bytes are the blank-padded name.
//   header offset  width  field
//    4             2      static_size       the board's own part of a record
//    6             4      conference_size   the board's per-conference part
//   10             2      application_count
//   12             4      user_record_size  static_size + conference_size +
//                                           each add-on's record part + each
//                                           add-on's conference part times a
//                                           whole number of conferences
//   add-on entry: 0 (15) name, NUL-terminated; 15 (2) version; 17 (2) its
//   record part; 19 (2) its conference part; 30 (4) where its record part
//   lies in each user record. The board's own PCBALIAS add-on (version 10,
//   a record part of 25 bytes) keeps the user's alias there, blank-padded.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/user_name.h"
#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

inline constexpr std::uint64_t kUsersRecordSize = 400;
inline constexpr std::uint64_t kUsersNameOffset = 0;
inline constexpr std::uint64_t kUsersFlagsOffset = 100;
inline constexpr std::uint8_t kUsersDirtyFlag = 0x01;
inline constexpr std::uint64_t kUsersSecurityOffset = 107;
inline constexpr std::uint64_t kUsersLastConferenceOffset = 192;
inline constexpr std::uint64_t kUsersInfRecordOffset = 385;
inline constexpr std::uint64_t kUsersLastConferenceWideOffset = 398;
inline constexpr std::uint64_t kUsersInfHeaderSize = 16;
inline constexpr std::uint64_t kUsersInfApplicationCountOffset = 10;
inline constexpr std::uint64_t kUsersInfRecordSizeOffset = 12;
inline constexpr std::uint64_t kUsersInfStaticSizeOffset = 4;
inline constexpr std::uint64_t kUsersInfConferenceSizeOffset = 6;
inline constexpr std::uint64_t kUsersInfApplicationSize = 34;
inline constexpr std::uint64_t kApplicationRecordPartOffset = 17;
inline constexpr std::uint64_t kApplicationConferencePartOffset = 19;
inline constexpr std::uint64_t kApplicationVersionOffset = 15;
inline constexpr std::uint64_t kApplicationNameWidth = 15;
inline constexpr std::uint64_t kApplicationPlaceOffset = 30;
// What a change reads of a USERS record: all of it, every field it writes
// among it.
inline constexpr std::size_t kUsersReadSize = kUsersRecordSize;

// What a run says when USERS cannot be opened.
inline constexpr const char* kUsersOpenFailure =
    "Could not locate USERS file, Ending Orvane Session\n";

// USERS and USERS.INF, open for a batch of changes, with what their sizes
// and the USERS.INF header said when they were opened.
struct UserFiles {
  int opened = 0;  // how many of the two were opened: USERS first
  // The host paths they were opened at; empty when not known.
  std::string users_at;
  std::string inf_at;
  std::unique_ptr<File> users;
  std::uint64_t users_size = 0;
  std::unique_ptr<File> users_inf;
  std::uint64_t inf_size = 0;
  std::uint64_t inf_first = 0;        // where USERS.INF record 1 starts
  std::uint64_t inf_record_size = 0;  // 0: the header is damaged (see header_damage)
  std::string header_damage;          // why USERS.INF records cannot be found; empty when they can
  // Where the PCBALIAS add-on keeps the alias in each USERS.INF record;
  // nullopt when the file has no such add-on, or one of another size.
  std::optional<std::uint64_t> alias_offset;
  // Add-ons whose part lies past the end of a record, as "NAME (offset O,
  // N bytes)"; their parts are not the run's to write, so they are only told.
  std::vector<std::string> addons_past_record;
  // The board is networked: a user's fields are written under its record
  // lock (lock_user_record), and read again under it.
  bool record_locks = false;
};

// How long a run tries for the record lock of a user the board is writing:
// the board holds it for the few milliseconds of its write, and waits for
// one held longer ("Network Delay - Please Wait"). A run waits at most
// kRecordLockRunWaitMs in all, so that a lock that stays (a process stuck
// with the whole file locked) costs a run seconds, not a wait per change.
inline constexpr unsigned kRecordLockWaitMs = 500;
inline constexpr unsigned kRecordLockRunWaitMs = 2000;
inline constexpr unsigned kRecordLockRetryMs = 10;

// What a run says of a change whose record the board held past that.
inline constexpr const char* kRecordLockedText =
    "The board is writing this user's record, Continuing with next user.\n";
// What a run says of a change whose record the board wrote between the
// change's check and its write.
inline constexpr const char* kRecordRewrittenText =
    "The board wrote this user's record while it was applied, Continuing with next user.\n";

// The board's record lock on USERS record `record` (its 400 bytes), as a
// node takes it to write the record: a write lock of the open file, tried
// again while another process holds one, for up to kRecordLockWaitMs and
// `wait_left_ms`, which the wait is taken from (busy() once it is over).
// Taken only on a networked board (record_locks): the caller decides.
LockResult lock_user_record(HostProcess& process, UserFiles& files, std::uint64_t record,
                            unsigned& wait_left_ms);
// Whether another process holds a lock on USERS record `record`.
LockHeld user_record_locked(UserFiles& files, std::uint64_t record);

// Opens USERS, then USERS.INF, counting each in `opened`. Fails with the
// run's message when one cannot be opened, or when its size or header
// cannot be read. Opened only to read, the files are only checked.
Status open_user_files(HostPaths& paths, const BoardPaths& board, UserFiles& files,
                       Access access = Access::kUpdate);

// Which of the two user files a field lies in.
enum class UserFile { kUsers, kUsersInf };

// The first of the two files open in `files` that its path no longer names
// (the board's system manager puts a new USERS in place by a rename: what
// was written went to the old file), in `replaced`; nullopt when both
// still are, or the files keep no identity to tell by. Fails, naming the
// file, when the identity of either cannot be read: nothing is known then.
Status replaced_user_file(HostFiles& host, UserFiles& files, std::optional<UserFile>& replaced);

// The label of a user file in messages and in the journal: USERS, USERS.INF.
const char* user_file_label(UserFile file);

// The bytes of one field: at most a name's 25, kept in place, so that a
// batch of thousands of changes costs no allocation per field.
class FieldBytes {
 public:
  FieldBytes() = default;
  FieldBytes(std::initializer_list<std::uint8_t> bytes)
      : FieldBytes(std::span(bytes.begin(), bytes.size())) {}
  explicit FieldBytes(std::span<const std::uint8_t> bytes)
      : size_(static_cast<std::uint8_t>(std::min(bytes.size(), kPaddedNameSize))) {
    std::copy_n(bytes.begin(), size_, data_.begin());
  }

  const std::uint8_t* begin() const { return data_.data(); }
  const std::uint8_t* end() const { return data_.data() + size_; }
  const std::uint8_t* data() const { return data_.data(); }
  std::size_t size() const { return size_; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  operator std::span<const std::uint8_t>() const { return {data_.data(), size_}; }

 private:
  std::array<std::uint8_t, kPaddedNameSize> data_ = {};
  std::uint8_t size_ = 0;
};

// The fields a change writes, in the order it writes them.
enum class UserField : std::uint8_t {
  kName,                // USERS 0-24
  kFlags,               // USERS 100
  kSecurityLevel,       // USERS 107
  kLastConference,      // USERS 192
  kLastConferenceWide,  // USERS 398-399
  kInfName,             // USERS.INF 0-24
};
inline constexpr UserField kUserFields[] = {
    UserField::kName,
    UserField::kFlags,
    UserField::kSecurityLevel,
    UserField::kLastConference,
    UserField::kLastConferenceWide,
    UserField::kInfName,
};

// Where a field lies: its file, its offset in the user's record, its width.
struct FieldPlace {
  UserFile file;
  std::uint64_t offset;
  std::size_t width;
};
const FieldPlace& place_of(UserField field);

// One field of a user file as a change writes it: which, where in its file,
// what it held, and what it is to hold.
struct FieldWrite {
  UserField field = UserField::kName;
  std::uint64_t offset = 0;
  FieldBytes before;
  FieldBytes after;

  UserFile file() const { return place_of(field).file; }
};

// Bytes the board will hold once writes already planned are made: reads of
// the user files see them over what the files hold now.
class PlannedBytes {
 public:
  virtual ~PlannedBytes() = default;
  // Lays every planned byte of `file` that falls in [offset, offset +
  // bytes.size()) over `bytes`.
  virtual void lay_over(UserFile file, std::uint64_t offset,
                        std::span<std::uint8_t> bytes) const = 0;
};

// Where a user's records lie in the files as they are now, the one place
// that says so. Of USERS record `record`: its offset; nullopt when it lies
// outside USERS (record 0 among them).
std::optional<std::uint64_t> users_record_offset(const UserFiles& files, std::uint64_t record);
// How many whole records USERS.INF holds after its header; 0 when its
// header is damaged.
std::uint64_t inf_record_count(const UserFiles& files);
// Of USERS.INF record `record`: its offset; nullopt when it is no whole
// record of the file (record 0, past its end, or a damaged header), so
// that no number, forged or not, lands in the header.
std::optional<std::uint64_t> inf_record_offset(const UserFiles& files, std::uint64_t record);
// Whether `offset` is where a whole record of USERS.INF starts.
bool is_inf_record_start(const UserFiles& files, std::uint64_t offset);

// Reads `out.size()` bytes of `file` at `offset`, the bytes `planned`
// (when given) laid over what is read: what a user's record will hold
// once the writes planned are made.
Status read_user_bytes(UserFiles& files, UserFile file, std::uint64_t offset,
                       std::span<std::uint8_t> out, const PlannedBytes* planned = nullptr);

// Where a change lands: the user's record in each file, and its offset.
struct Landing {
  std::uint64_t users_record = 0;
  std::uint64_t users_offset = 0;
  std::uint64_t inf_record = 0;
  std::uint64_t inf_offset = 0;
};

// Where one change lands, and what is there now.
struct UserTarget : Landing {
  std::string name_now;  // the USERS name less its padding
  std::uint8_t flags = 0;
  std::uint8_t security_now = 0;
  std::string alias;  // the user's alias in USERS.INF, less its padding; empty for none
};

// The bytes a check reads: the USERS record, and the USERS.INF name.
struct RecordBytes {
  std::array<std::uint8_t, kUsersReadSize> users = {};
  std::array<std::uint8_t, kPaddedNameSize> inf_name = {};
};

// Why a change cannot be written where the index says, in the order checked.
enum class Refusal {
  kNone,
  kOutsideUsers,      // the USERS record lies outside USERS
  kOtherUserInUsers,  // the USERS record holds another user
  kOutsideUsersInf,   // the USERS.INF record lies outside USERS.INF
  kOtherUserInInf,    // the USERS.INF record holds another user
};

// What a check of a change's records found.
struct RecordCheck {
  Status status = Status::ok();      // not ok when a record could not be read: the run ends
  UserTarget target;                 // where the change lands, and what is there now
  Refusal refusal = Refusal::kNone;  // the first check that failed
};

// Finds and checks the records of USERS record `record` for the user
// `name`, reading both, with the bytes `planned` (when given) laid over what
// is read; writes nothing. A USERS.INF record holds the user when it holds
// the same name, or none. `bytes` (when given) gets what was read, the
// planned bytes laid over it.
RecordCheck check_user_records(UserFiles& files, std::uint16_t record, std::string_view name,
                               const PlannedBytes* planned = nullptr, RecordBytes* bytes = nullptr);

// Whether a change writes the user's name: a change that came by the
// user's alias leaves both names as they are.
enum class NameWrite { kWrite, kKeep };

// The fields a change writes into both records, each a write of its own,
// with what the target holds now: the name, the dirty flag (the other bits
// of the byte as read), the security level and the last conference into
// USERS, the name into USERS.INF.
std::vector<FieldWrite> plan_user_change(const UserTarget& target, const RecordBytes& bytes,
                                         std::string_view name, std::uint8_t security,
                                         NameWrite names = NameWrite::kWrite);

// Adds to `writes` the one that sets the dirty flag of the USERS record at
// `users_offset`, whose flags byte holds `flags`, unless it is set already:
// a node holding the record then reads it again.
void add_dirty_flag(std::vector<FieldWrite>& writes, std::uint64_t users_offset,
                    std::uint8_t flags);

// Whether every field of `writes` still holds its bytes before, in `hold`:
// read again (the USERS record of `users_offset` in one read) under the
// record's lock, right before they are written, so that what the board
// wrote since the change was checked is never written over with a stale
// byte. Fails when a file cannot be read.
Status fields_hold_before(UserFiles& files, std::uint64_t users_offset,
                          const std::vector<FieldWrite>& writes, bool& hold);

// Writes each field's `after` bytes, in order, exactly the named bytes: the
// board may be writing the records' other fields at the same time. Not yet
// durable: see sync_user_files.
Status write_fields(UserFiles& files, const std::vector<FieldWrite>& writes);

// Makes every write to both files durable.
Status sync_user_files(UserFiles& files);

}  // namespace orvane
