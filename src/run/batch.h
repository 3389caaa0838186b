// A batch of changes: each change checked and planned, its field writes kept
// as data, for a committer (committer.h) to write or to tell.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "board/change_record.h"
#include "board/session_fields.h"
#include "board/user_files.h"
#include "host/status.h"
#include "journal/journal.h"

namespace orvane {

// A change of the open batch: what it says, and where it lands. It comes
// from a record of BEL.USE (its block, its bytes as read), or from a change
// of the journal that an undo or a re-apply writes again (the name the
// journal gives, and no block).
struct PlannedChange {
  std::optional<std::uint64_t> block;  // its record in BEL.USE; none for the journal's
  ChangeRecordBytes as_read = {};
  std::string journal_name;  // a change of the journal's name
  // Its record in BEL.USE: of a change of the list, which the list's
  // committer and console alone ask for.
  std::uint64_t list_block() const { return *block; }
  std::uint8_t level = 0;
  Landing landing;
  bool by_alias = false;  // it came by the user's alias: the names are kept
  // The USERS record before the change: its name and its session fields,
  // journaled (none for an undo's).
  std::optional<std::string> holder;
  std::optional<SessionMark> session;

  // The user's name, as BEL.USE or the journal gives it.
  std::string_view name() const;
};

// The changes of a batch and the field writes of each, with what each
// field holds before it. A batch holds thousands of changes: their writes
// are kept in one compact store.
class Batch : public PlannedBytes {
 public:
  void add(PlannedChange change, const std::vector<FieldWrite>& writes);
  const std::deque<PlannedChange>& changes() const { return changes_; }
  bool empty() const { return changes_.empty(); }
  void clear();
  // The field writes of change i, in order.
  std::vector<FieldWrite> writes(std::size_t i) const;

  // The batch's planned bytes, later changes over earlier ones.
  void lay_over(UserFile file, std::uint64_t offset, std::span<std::uint8_t> bytes) const override;

 private:
  struct Stored {
    std::uint64_t offset;
    std::uint32_t at;  // its bytes before, then after unless the same, in bytes_
    UserField field;
    std::uint8_t size;
    bool same;  // written with the bytes it holds (a name, most often)
  };
  // The bytes the field is to hold.
  std::uint8_t after(const Stored& stored, std::size_t k) const {
    return bytes_[stored.at + (stored.same ? 0 : stored.size) + k];
  }

  // Deques, which grow without moving what they hold: a batch's peak is
  // what it holds.
  std::deque<PlannedChange> changes_;
  std::deque<std::uint32_t> first_write_;  // of each change, into writes_
  std::deque<Stored> writes_;
  std::deque<std::uint8_t> bytes_;
  // For each file and record (by its offset), the latest write of each
  // field, into writes_, in the order they were planned: a later change of
  // the record reads them over the file's bytes, at a cost that does not
  // grow with the record's changes in the batch.
  static constexpr std::uint32_t kNoWrite = UINT32_MAX;
  using Latest = std::array<std::uint32_t, std::size(kUserFields)>;  // by field
  std::unordered_map<std::uint64_t, Latest> latest_[2];
};

// The journal's line of change i of the batch.
JournalChange journal_change(const Batch& batch, std::size_t i);

}  // namespace orvane
