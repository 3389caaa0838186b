#include "changes/change_list.h"

#include <array>
#include <string>

#include "changes/user_files.h"
#include "changes/user_index.h"

namespace orvane {
namespace {

constexpr const char* kChangeList = "BEL.USE";
constexpr const char* kOpenFailure =
    "Error in opening the BEL.USE file.\n"
    "Ensure Orvane is running from the \n"
    "default Belmarq Directory.\n";

// Applies the pending record in state.current, block k of the list, which
// held `as_read` when it was read. Sets `status_unsynced` when it leaves a
// done mark for the next sync of the list to make durable.
Status apply_change(RunState& state, File& list, std::uint64_t k,
                    std::span<const std::uint8_t, kChangeRecordSize> as_read,
                    bool& status_unsynced) {
  Host& host = state.host();
  state.changes_seen = 1;
  host.out("Changing ");
  host.out(host.shown(state.current.name_text()));
  host.out(" .");
  if (!state.current.has_valid_name()) {
    skip_change(state, "\nInvalid name in BEL.USE record " + std::to_string(k) +
                           ", Continuing with next user.\n");
    return Status::ok();
  }

  if (Status s = lookup_user_number(state); !s.is_ok()) return s;
  if (state.current.record_number == 0) return Status::ok();
  if (state.dry_run) {
    std::string preview;
    if (Status s = preview_user_change(state, preview); !s.is_ok() || preview.empty()) return s;
    host.out(" " + preview + "\n");
    return Status::ok();
  }
  bool applied = false;
  if (Status s = apply_user_change(state, applied); !s.is_ok() || !applied) return s;

  // Both user files hold the change durably: only now is it marked done, the
  // record number first and made durable, then the status, so that whatever
  // a crash keeps, a done mark never stands beside a stale number. The
  // status is made durable by the next sync of the list, for the next
  // change or at the end of the walk; lost before, it leaves the change
  // pending, and the next run applies it again, which changes nothing. The
  // record's other 58 bytes are left as they are on disk.
  const std::uint64_t offset = k * kChangeRecordSize;
  state.current.status = 1;
  const std::array<std::uint8_t, kChangeRecordSize> done = encode_change_record(state.current);
  const auto number = std::span(done).subspan<kChangeRecordNumberOffset, 2>();
  const auto status = std::span(done).subspan<kChangeStatusOffset, 2>();
  Status s = write_exact(list, kChangeList, offset + kChangeRecordNumberOffset, number);
  if (s.is_ok()) s = sync_file(list, kChangeList);
  if (s.is_ok()) s = write_exact(list, kChangeList, offset + kChangeStatusOffset, status);
  if (!s.is_ok()) {
    // A record that may be cut short must not read done: put back the two
    // fields as read, as far as the system still lets us.
    list.write_at(offset + kChangeRecordNumberOffset,
                  as_read.subspan<kChangeRecordNumberOffset, 2>());
    list.write_at(offset + kChangeStatusOffset, as_read.subspan<kChangeStatusOffset, 2>());
    return s;
  }
  status_unsynced = true;
  host.out("..Complete!\n");
  return Status::ok();
}

}  // namespace

Status process_change_list(RunState& state) {
  OpenResult opened = state.paths.open(kChangeList, PathOrigin::kHost);
  if (!opened.file) return Status::failure(kOpenFailure);
  File& list = *opened.file;

  std::uint64_t size = 0;
  if (Status s = file_size(list, kChangeList, size); !s.is_ok()) return s;
  // Block 0 is the header; only whole blocks after it are records. Each is
  // read right before it is worked on, so a record Belmarq changed meanwhile
  // is never written back stale.
  const std::uint64_t blocks = size / kChangeRecordSize;
  bool status_unsynced = false;
  for (std::uint64_t k = 1; k < blocks; ++k) {
    std::array<std::uint8_t, kChangeRecordSize> block;
    if (Status s = read_exact(list, kChangeList, k * kChangeRecordSize, block); !s.is_ok()) {
      return s;
    }
    state.current = decode_change_record(block);
    if (state.current.status != 0) continue;
    if (Status s = apply_change(state, list, k, block, status_unsynced); !s.is_ok()) return s;
  }
  if (status_unsynced) {
    if (Status s = sync_file(list, kChangeList); !s.is_ok()) return s;
  }

  if (size > kChangeRecordSize && size % kChangeRecordSize != 0) {
    state.host().out("BEL.USE ends in a partial record of " +
                     std::to_string(size % kChangeRecordSize) + " bytes, left as it is.\n");
  }
  return Status::ok();
}

}  // namespace orvane
