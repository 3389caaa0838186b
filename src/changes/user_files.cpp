/*
 * Finds a user's records in USERS and USERS.INF and writes a changed name and security level into
 * them. open_user_records() opens both files and works out the offsets in UserRecords, which the
 * update and preview functions then rely on. apply_user_change() finishes and syncs USERS before
 * it touches USERS.INF, while preview_user_change() takes the same path to the records but only
 * reads. A record outside its file is a skipped change, not a failure: the status stays ok and an
 * output value tells the caller that nothing was done.
 */
#include "changes/user_files.h"

#include <algorithm>
#include <string>

#include "changes/bytes.h"

namespace orvane {
namespace {

constexpr const char* kUsers = "USERS";
constexpr const char* kUsersInf = "USERS.INF";

std::string outside_message(std::uint64_t record, const char* file) {
  return "\nRecord " + std::to_string(record) + " is outside the " + file +
         " file, Continuing with next user.\n";
}

}  // namespace

// A longer name is cut at the field's width and a shorter one filled with spaces, so a write
// covers the whole field and leaves no tail of the previous name.
std::array<std::uint8_t, kPaddedNameSize> pad_name(std::string_view name) {
  std::array<std::uint8_t, kPaddedNameSize> padded;
  padded.fill(' ');
  std::copy_n(name.begin(), std::min(name.size(), padded.size()), padded.begin());
  return padded;
}

// The offsets in `records` may be used only when the status is ok and `inside` is true. An ok
// status with `inside` false means that skip_change() has already been given the message.
Status open_user_records(RunState& state, UserRecords& records, bool& inside) {
  inside = false;
  const std::uint64_t record = state.current.record_number;

  records.users = state.paths.open(state.board_paths.users_path).file;
  if (!records.users) {
    return Status::failure("Could not locate USERS file, Ending Orvane Session\n");
  }
  state.host().out("..");
  records.users_inf = state.paths.open(state.board_paths.users_inf_path).file;
  if (!records.users_inf) {
    return Status::failure("Error in opening the USERS.INF file. Exiting Orvane.\n");
  }
  state.host().out("..");

  std::uint64_t users_size = 0;
  if (Status s = file_size(*records.users, kUsers, users_size); !s.is_ok()) return s;
  // Record numbers start at 1. Zero must be turned away here, or the subtraction below would wrap
  // around; the last record must also lie wholly within the file.
  if (record == 0 || record * kUsersRecordSize > users_size) {
    skip_change(state, outside_message(record, kUsers));
    return Status::ok();
  }
  records.users_offset = (record - 1) * kUsersRecordSize;
  std::array<std::uint8_t, 4> inf_number_bytes;
  if (Status s = read_exact(*records.users, kUsers, records.users_offset + kUsersInfRecordOffset,
                            inf_number_bytes);
      !s.is_ok()) {
    return s;
  }
  const std::uint64_t inf_number = get_u32(inf_number_bytes, 0);

  // USERS.INF is addressed through its own header, and through the number the
  // USERS record keeps for it: the board does not promise the two files keep
  // the same order.
  std::uint64_t inf_size = 0;
  if (Status s = file_size(*records.users_inf, kUsersInf, inf_size); !s.is_ok()) return s;
  // The USERS record's own number is the fallback when its link into USERS.INF cannot be used.
  std::uint64_t target = record;
  bool fits = false;
  if (inf_size >= kUsersInfHeaderSize) {
    std::array<std::uint8_t, kUsersInfHeaderSize> header;
    if (Status s = read_exact(*records.users_inf, kUsersInf, 0, header); !s.is_ok()) return s;
    const std::uint64_t applications = get_u16(header, kUsersInfApplicationCountOffset);
    const std::uint64_t record_size = get_u32(header, kUsersInfRecordSizeOffset);
    const std::uint64_t first = kUsersInfHeaderSize + kUsersInfApplicationSize * applications;
    // A record must at least hold the name that is written at its start; this also rules out a
    // division by zero below.
    if (record_size >= kPaddedNameSize) {
      // Counts whole records behind the header and the application entries; the size check keeps
      // the unsigned subtraction from wrapping when the file ends before them.
      const std::uint64_t whole = inf_size >= first ? (inf_size - first) / record_size : 0;
      // With 100 whole records, USERS record 7 linked to 9 gives target 9, while a link of 0 or
      // 250 falls back to 7.
      if (inf_number >= 1 && inf_number <= whole) target = inf_number;
      records.users_inf_record = target;
      records.users_inf_offset = first + (target - 1) * record_size;
      // The fallback number was not checked against `whole`, so the end of the chosen record is
      // compared with the file size here.
      fits = records.users_inf_offset + record_size <= inf_size;
    }
  }
  // Also reached when the header is cut short or its record size is too small; the message then
  // names the USERS record's number.
  if (!fits) {
    skip_change(state, outside_message(target, kUsersInf));
    return Status::ok();
  }
  inside = true;
  return Status::ok();
}

// Needs the offsets that open_user_records() set. One sync at the end covers the four writes; an
// error returns at once and leaves the earlier writes in place.
Status update_users_record(RunState& state, UserRecords& records) {
  // Four writes of exactly the named bytes: the board may be writing the
  // record's other fields at the same time.
  const std::uint64_t base = records.users_offset;
  File& users = *records.users;
  const std::array<std::uint8_t, 1> security = {state.current.security_level};
  const std::array<std::uint8_t, 1> zero = {0};
  const std::array<std::uint8_t, 2> zero_wide = {0, 0};
  if (Status s =
          write_exact(users, kUsers, base + kUsersNameOffset, pad_name(state.current.name_text()));
      !s.is_ok()) {
    return s;
  }
  if (Status s = write_exact(users, kUsers, base + kUsersSecurityOffset, security); !s.is_ok()) {
    return s;
  }
  if (Status s = write_exact(users, kUsers, base + kUsersLastConferenceOffset, zero); !s.is_ok()) {
    return s;
  }
  if (Status s = write_exact(users, kUsers, base + kUsersLastConferenceWideOffset, zero_wide);
      !s.is_ok()) {
    return s;
  }
  return sync_file(users, kUsers);
}

// The name sits at the very start of the USERS.INF record, so the record's offset is used as it
// is. No other field of that record is written.
Status update_users_inf_record(RunState& state, UserRecords& records) {
  if (Status s = write_exact(*records.users_inf, kUsersInf, records.users_inf_offset,
                             pad_name(state.current.name_text()));
      !s.is_ok()) {
    return s;
  }
  return sync_file(*records.users_inf, kUsersInf);
}

// `applied` turns true only after both files are written and synced. A skipped change returns ok
// with `applied` false, so the caller must look at both.
Status apply_user_change(RunState& state, bool& applied) {
  applied = false;
  UserRecords records;
  bool inside = false;
  if (Status s = open_user_records(state, records, inside); !s.is_ok() || !inside) return s;
  // USERS goes first: if the USERS.INF step then fails, USERS already holds the new values while
  // `applied` is still false.
  if (Status s = update_users_record(state, records); !s.is_ok()) return s;
  if (Status s = update_users_inf_record(state, records); !s.is_ok()) return s;
  applied = true;
  return Status::ok();
}

// `preview` stays empty when the change is skipped or a step fails. The progress dots and skip
// messages of open_user_records() appear here as well.
Status preview_user_change(RunState& state, std::string& preview) {
  preview.clear();
  UserRecords records;
  bool inside = false;
  if (Status s = open_user_records(state, records, inside); !s.is_ok() || !inside) return s;
  // One read from the name up to the security level.
  std::array<std::uint8_t, kUsersSecurityOffset + 1> head;
  // The read starts at the record's first byte, so field offsets within the record index `head`
  // directly.
  if (Status s = read_exact(*records.users, kUsers, records.users_offset, head); !s.is_ok()) {
    return s;
  }
  std::string name_now(head.begin() + kUsersNameOffset,
                       head.begin() + kUsersNameOffset + kPaddedNameSize);
  // Drops the padding: for "ANN" and trailing spaces the last other character is at 2, so erasing
  // starts at 3. For a field of spaces alone, npos + 1 wraps to 0 and the whole string goes.
  name_now.erase(name_now.find_last_not_of(' ') + 1);
  Host& host = state.host();
  preview = "would set USERS record " + std::to_string(state.current.record_number) +
            " and USERS.INF record " + std::to_string(records.users_inf_record) + " from \"" +
            host.shown(name_now) + "\" level " + std::to_string(head[kUsersSecurityOffset]) +
            " to \"" + host.shown(state.current.name_text()) + "\" level " +
            std::to_string(state.current.security_level);
  return Status::ok();
}

}  // namespace orvane
