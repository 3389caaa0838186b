// The end of a batch: committed into the board in named steps, or, on a
// failure, abandoned with its changes left pending.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "board/user_files.h"
#include "journal/journal.h"
#include "run/batch.h"

namespace orvane {

// What became of a change of the batch at its commit.
enum class Outcome {
  kToMark,           // its record is as read: to be marked done
  kDone,             // marked done
  kChanged,          // Belmarq rewrote its record meanwhile: left pending
  kHeld,             // an earlier change of its user in the batch was left pending
  kNotWritten,       // a dry run: nothing was written
  kUsersReplaced,    // USERS was replaced while the batch was written: left pending
  kInfReplaced,      // USERS.INF was, likewise
  kRecordLocked,     // the board held the user's record past the wait: not written, left pending
  kRecordRewritten,  // the board wrote the user's record since the check: not written, pending
};

// The board's own words for a change it held: kRecordLocked's and
// kRecordRewritten's text; nullptr for any other outcome.
const char* board_held_text(Outcome outcome);

// True for the outcomes that leave a change pending, for the next run.
bool left_pending(Outcome outcome);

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
// write the record numbers; sync the list; write the statuses. When USERS
// or USERS.INF at its path is no longer the file written (a rename put
// another in its place), nothing is marked: the next run applies the
// batch's changes to the file that stands there. A record
// Belmarq rewrote since it was read is left pending, and so is every later
// change of its user in the batch. Without a list (an undo, whose changes
// are no records of BEL.USE) a change is done once its fields are durable.
// On a networked board each change's fields are written under the board's
// lock of its USERS record, held for those writes alone; a change whose
// record the board holds past the wait is not written (kRecordLocked), nor
// one whose fields, read again under the lock, no longer hold their bytes
// before (kRecordRewritten), nor a later change of the same record in the
// batch (kHeld); the journal's commit line says so.
class BoardCommitter : public Committer {
 public:
  // The walk's: each change done is marked in its record of BEL.USE, `list`.
  static BoardCommitter of_list(File& list, Journal& journal) { return {&list, journal}; }
  // An undo's or a re-apply's: changes of the journal, no record to mark.
  static BoardCommitter of_journal(Journal& journal) { return {nullptr, journal}; }

  Status commit(const Batch& batch, UserFiles& files, std::vector<Outcome>& outcomes,
                CommitFailure& failure) override;
  Status finish() override;

 private:
  Status write_journal(const Batch& batch);
  Status write_user_fields(const Batch& batch, UserFiles& files, std::vector<Outcome>& outcomes,
                           CommitFailure& failure);
  Status read_records_again(const Batch& batch, std::vector<Outcome>& outcomes);
  Status write_record_numbers(const Batch& batch, const std::vector<Outcome>& outcomes,
                              std::vector<bool>& marked);
  Status write_statuses(const Batch& batch, std::vector<Outcome>& outcomes);
  // Marks done, one after the other, the changes for which `which` holds
  // and whose records still read as they were left.
  Status write_statuses_of(const Batch& batch, std::vector<Outcome>& outcomes,
                           const std::vector<bool>& which);
  void put_back_marks(const Batch& batch, const std::vector<bool>& marked);

  BoardCommitter(File* list, Journal& journal) : list_(list), journal_(journal) {}

  File* list_;  // null for changes of the journal
  Journal& journal_;
  bool statuses_unsynced_ = false;
  unsigned lock_wait_left_ms_ = kRecordLockRunWaitMs;  // of the run's wait for the board's locks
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

// The committer of a run, chosen once from its -n: the board's, or the one
// that writes nothing.
class RunCommitter : public Committer {
 public:
  RunCommitter(BoardCommitter board, bool dry_run) : board_(std::move(board)), dry_run_(dry_run) {}

  Status commit(const Batch& batch, UserFiles& files, std::vector<Outcome>& outcomes,
                CommitFailure& failure) override {
    return chosen().commit(batch, files, outcomes, failure);
  }
  Status finish() override { return chosen().finish(); }

 private:
  Committer& chosen() { return dry_run_ ? static_cast<Committer&>(dry_) : board_; }

  BoardCommitter board_;
  DryCommitter dry_;
  bool dry_run_;
};

}  // namespace orvane
