// A batch of changes: each change checked and planned, its field writes kept
// as data, then the whole batch committed in named steps, or abandoned.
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
#include "board/user_files.h"
#include "host/status.h"
#include "journal/journal.h"

namespace orvane {

using ChangeBlock = std::array<std::uint8_t, kChangeRecordSize>;

// A change of the open batch: what it says, and where it lands.
struct PlannedChange {
  std::uint64_t block = 0;  // its record in BEL.USE; 0 for an undo's
  ChangeBlock as_read = {};
  std::string undo_name;  // an undo's name; a change of the list has its own in as_read
  std::uint8_t level = 0;
  Landing landing;

  // The user's name, as BEL.USE or the journal gives it.
  std::string_view name() const;
};

// What became of a change of the batch at its commit.
enum class Outcome {
  kToMark,      // its record is as read: to be marked done
  kDone,        // marked done
  kChanged,     // Belmarq rewrote its record meanwhile: left pending
  kHeld,        // an earlier change of its user in the batch was left pending
  kNotWritten,  // a dry run: nothing was written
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
  // For each change and file, the batch's previous change of the same
  // record (-1 for none); and the last change of each record so far.
  std::deque<std::array<std::int32_t, 2>> previous_;
  std::unordered_map<std::uint64_t, std::int32_t> last_[2];
};

// The journal's line of change i of the batch.
JournalChange journal_change(const Batch& batch, std::size_t i);

// How a failed commit ended, for the console.
struct CommitFailure {
  // The changes whose lines the console shows: as far as the one whose
  // field write failed; nullopt for all of the batch's lines.
  std::optional<std::size_t> reached;
};

// The end of a batch: commit or, on a failure, abandon.
class Committer {
 public:
  virtual ~Committer() = default;
  // Commits the batch; `outcomes` gets one per change. On a failure the
  // batch is abandoned, its changes pending, and the run must end.
  virtual Status commit(const Batch& batch, UserFiles& files, std::vector<Outcome>& outcomes,
                        CommitFailure& failure) = 0;
  // Makes every mark written durable, at the end of the walk.
  virtual Status finish() = 0;
};

// Commits into the board, in order: write and sync the journal; write the
// user fields; sync USERS and USERS.INF; read the change records again;
// write the record numbers; sync the list; write the statuses. A record
// Belmarq rewrote since it was read is left pending, and so is every later
// change of its user in the batch. Without a list (an undo, whose changes
// are no records of BEL.USE) a change is done once its fields are durable.
class BoardCommitter : public Committer {
 public:
  BoardCommitter(File* list, Journal& journal) : list_(list), journal_(journal) {}

  Status commit(const Batch& batch, UserFiles& files, std::vector<Outcome>& outcomes,
                CommitFailure& failure) override;
  Status finish() override;

 private:
  Status write_journal(const Batch& batch);
  Status write_user_fields(const Batch& batch, UserFiles& files, CommitFailure& failure);
  Status read_records_again(const Batch& batch, std::vector<Outcome>& outcomes);
  Status write_record_numbers(const Batch& batch, const std::vector<Outcome>& outcomes,
                              std::vector<bool>& marked);
  Status write_statuses(const Batch& batch, std::vector<Outcome>& outcomes);
  // Marks done, one after the other, the changes for which `which` holds
  // and whose records still read as they were left.
  Status write_statuses_of(const Batch& batch, std::vector<Outcome>& outcomes,
                           const std::vector<bool>& which);
  void put_back_marks(const Batch& batch, const std::vector<bool>& marked);

  File* list_;
  Journal& journal_;
  bool statuses_unsynced_ = false;
};

// What a dry run says at its end.
inline constexpr const char* kDryRunNote = "Dry run: nothing was written.\n";

// A dry run's: writes nothing; every change is told as not written.
class DryCommitter : public Committer {
 public:
  Status commit(const Batch& batch, UserFiles& files, std::vector<Outcome>& outcomes,
                CommitFailure& failure) override;
  Status finish() override { return Status::ok(); }
};

}  // namespace orvane
