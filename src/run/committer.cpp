#include "run/committer.h"

#include <algorithm>
#include <set>
#include <string>

#include "board/bytes.h"
#include "board/change_record.h"
#include "board/user_name.h"

namespace orvane {
namespace {

// The most change records read again in one call before they are marked done.
constexpr std::uint64_t kMaxRereadBlocks = 1024;

// A change whose user had an earlier change of the batch left pending is
// held: it must not land before that one.
void hold_behind_left(const Batch& batch, std::vector<Outcome>& outcomes) {
  std::set<std::string> left;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i] != Outcome::kToMark && !left_pending(outcomes[i])) continue;
    std::string user = user_name_key(batch.changes()[i].name());
    if (outcomes[i] == Outcome::kToMark && left.count(user)) outcomes[i] = Outcome::kHeld;
    if (left_pending(outcomes[i])) left.insert(std::move(user));
  }
}

}  // namespace

bool left_pending(Outcome o) {
  return o == Outcome::kChanged || o == Outcome::kHeld || o == Outcome::kUsersReplaced ||
         o == Outcome::kInfReplaced || o == Outcome::kRecordLocked ||
         o == Outcome::kRecordRewritten;
}

const char* board_held_text(Outcome o) {
  return o == Outcome::kRecordLocked      ? kRecordLockedText
         : o == Outcome::kRecordRewritten ? kRecordRewrittenText
                                          : nullptr;
}

Status BoardCommitter::commit(const Batch& batch, UserFiles& files, std::vector<Outcome>& outcomes,
                              CommitFailure& failure) {
  const std::size_t n = batch.changes().size();
  outcomes.assign(n, Outcome::kToMark);
  failure.reached.reset();
  // Which file USERS is goes into the start line: a later run tells by it
  // a copy restored into its place.
  if (files.users && journal_.enabled() && !journal_.started()) {
    if (const IdResult id = files.users->id(); id.id) journal_.users_file(*id.id);
  }
  if (Status s = write_journal(batch); !s.is_ok()) {
    // Nothing of the batch is written: the console ends where a run of one
    // change at a time would have, at its first change.
    failure.reached = 1;
    return s;
  }
  if (Status s = write_user_fields(batch, files, outcomes, failure); !s.is_ok()) return s;
  if (Status s = sync_user_files(files); !s.is_ok()) return s;
  // The changes not written, for the journal's commit line.
  std::vector<std::size_t> unwritten;
  for (std::size_t i = 0; i < n; ++i)
    if (outcomes[i] != Outcome::kToMark) unwritten.push_back(i);
  if (!list_) {
    for (Outcome& o : outcomes)
      if (o == Outcome::kToMark) o = Outcome::kDone;
    journal_.committed(n - unwritten.size(), unwritten);
    return Status::ok();
  }

  // What was written went to the files the run holds open: when another
  // stands at a path now, its changes are not there.
  std::optional<UserFile> replaced;
  if (Status s = replaced_user_file(journal_.host(), files, replaced); !s.is_ok()) return s;
  if (replaced) {
    outcomes.assign(
        n, *replaced == UserFile::kUsers ? Outcome::kUsersReplaced : Outcome::kInfReplaced);
    journal_.committed(0, unwritten);
    return Status::ok();
  }

  // Both user files hold every change of the batch durably. Only now is
  // each marked done, and only if Belmarq left its record as it was read:
  // the record numbers first, made durable, then the statuses, so that
  // whatever a crash keeps, a done mark never stands beside a stale
  // number. The statuses are made durable by the next sync of the list,
  // for the next batch or at the end of the walk; lost before, they leave
  // their changes pending, and the next run applies them again, which
  // changes nothing. The records' other 58 bytes are left as they are.
  if (Status s = read_records_again(batch, outcomes); !s.is_ok()) return s;
  std::vector<bool> marked(n);
  Status s = write_record_numbers(batch, outcomes, marked);
  if (s.is_ok()) s = write_statuses(batch, outcomes);
  if (!s.is_ok()) {
    put_back_marks(batch, marked);
    return s;
  }
  std::size_t done = 0;
  for (Outcome o : outcomes)
    done += o == Outcome::kDone;
  statuses_unsynced_ = statuses_unsynced_ || done > 0;
  journal_.committed(done, unwritten);
  return Status::ok();
}

Status BoardCommitter::finish() {
  if (statuses_unsynced_) {
    if (Status s = sync_file(*list_, kChangeList); !s.is_ok()) return s;
    statuses_unsynced_ = false;
  }
  return Status::ok();
}

Status BoardCommitter::write_journal(const Batch& batch) {
  return journal_.changes(batch.changes().size(),
                          [&](std::size_t i) { return journal_change(batch, i); });
}

Status BoardCommitter::write_user_fields(const Batch& batch, UserFiles& files,
                                         std::vector<Outcome>& outcomes, CommitFailure& failure) {
  std::set<std::uint64_t> held;  // records the board held: their later changes wait
  for (std::size_t i = 0; i < batch.changes().size(); ++i) {
    const auto failed = [&](Status s) {
      failure.reached = i + 1;
      return s;
    };
    const PlannedChange& change = batch.changes()[i];
    const std::uint64_t record = change.landing.users_record;
    if (held.count(record)) {
      outcomes[i] = Outcome::kHeld;
      continue;
    }
    // On a networked board, under the board's lock of the record, held for
    // this change's writes alone (never across a sync or a wait), and with
    // what the board wrote since the check read again: never a stale byte
    // written over it.
    LockResult lock;
    if (files.record_locks) {
      lock = lock_user_record(journal_.host(), files, record, lock_wait_left_ms_);
      if (lock.busy()) {
        outcomes[i] = Outcome::kRecordLocked;
        held.insert(record);
        continue;
      }
      if (!lock.lock) return failed(io_failure("locking a record of", "USERS", lock.error));
      bool hold = true;
      if (Status s = fields_hold_before(files, change.landing.users_offset, batch.writes(i), hold);
          !s.is_ok()) {
        return failed(s);
      }
      if (!hold) {
        outcomes[i] = Outcome::kRecordRewritten;
        held.insert(record);
        continue;
      }
    }
    if (Status s = write_fields(files, batch.writes(i)); !s.is_ok()) return failed(s);
  }
  return Status::ok();
}

Status BoardCommitter::read_records_again(const Batch& batch, std::vector<Outcome>& outcomes) {
  // Read in runs of nearby records, one call each.
  const std::deque<PlannedChange>& changes = batch.changes();
  std::vector<std::uint8_t> now;
  for (std::size_t i = 0; i < changes.size();) {
    const std::uint64_t first = changes[i].list_block();
    std::size_t end = i + 1;
    while (end < changes.size() && changes[end].list_block() - first < kMaxRereadBlocks)
      ++end;
    now.resize((changes[end - 1].list_block() - first + 1) * kChangeRecordSize);
    if (Status s = read_exact(*list_, kChangeList, first * kChangeRecordSize, now); !s.is_ok()) {
      return s;
    }
    for (; i < end; ++i) {
      const auto at =
          now.begin() + static_cast<long>((changes[i].list_block() - first) * kChangeRecordSize);
      if (outcomes[i] == Outcome::kToMark &&
          !std::equal(at, at + kChangeRecordSize, changes[i].as_read.begin())) {
        outcomes[i] = Outcome::kChanged;
      }
    }
  }
  hold_behind_left(batch, outcomes);
  return Status::ok();
}

Status BoardCommitter::write_record_numbers(const Batch& batch,
                                            const std::vector<Outcome>& outcomes,
                                            std::vector<bool>& marked) {
  bool any = false;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i] != Outcome::kToMark) continue;
    const PlannedChange& c = batch.changes()[i];
    std::array<std::uint8_t, 2> number;
    put_u16(number, 0, static_cast<std::uint16_t>(c.landing.users_record));
    marked[i] = true;
    any = true;
    if (Status s =
            write_exact(*list_, kChangeList,
                        c.list_block() * kChangeRecordSize + kChangeRecordNumberOffset, number);
        !s.is_ok()) {
      return s;
    }
  }
  return any ? sync_file(*list_, kChangeList) : Status::ok();
}

Status BoardCommitter::write_statuses(const Batch& batch, std::vector<Outcome>& outcomes) {
  // A change whose record a later change of the batch changes again is
  // marked first, its status made durable before the later one's is
  // written: a crash that kept the later mark and lost the earlier would
  // have the next run apply the earlier change over the later.
  const std::deque<PlannedChange>& changes = batch.changes();
  std::vector<bool> superseded(changes.size()), last_of_record(changes.size());
  std::set<std::uint64_t> changed_later;
  for (std::size_t i = changes.size(); i-- > 0;) {
    superseded[i] = changed_later.count(changes[i].landing.users_record) > 0;
    last_of_record[i] = !superseded[i];
    changed_later.insert(changes[i].landing.users_record);
  }
  if (Status s = write_statuses_of(batch, outcomes, superseded); !s.is_ok()) return s;
  bool marked_superseded = false;
  for (std::size_t i = 0; i < changes.size(); ++i)
    marked_superseded = marked_superseded || (superseded[i] && outcomes[i] == Outcome::kDone);
  if (marked_superseded) {
    if (Status s = sync_file(*list_, kChangeList); !s.is_ok()) return s;
  }
  return write_statuses_of(batch, outcomes, last_of_record);
}

Status BoardCommitter::write_statuses_of(const Batch& batch, std::vector<Outcome>& outcomes,
                                         const std::vector<bool>& which) {
  const std::array<std::uint8_t, 2> done = {1, 0};
  std::set<std::string> left;  // users with a change of the batch left pending so far
  ChangeRecordBytes now;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const PlannedChange& c = batch.changes()[i];
    if (outcomes[i] == Outcome::kToMark && !left.empty() && left.count(user_name_key(c.name()))) {
      outcomes[i] = Outcome::kHeld;
    }
    if (left_pending(outcomes[i])) left.insert(user_name_key(c.name()));
    if (!which[i] || outcomes[i] != Outcome::kToMark) continue;
    const std::uint64_t at = c.list_block() * kChangeRecordSize;
    // Read again right before the write, with nothing written in between:
    // what Belmarq wrote since the first look, even during the sync, is
    // seen here and left pending.
    if (Status s = read_exact(*list_, kChangeList, at, now); !s.is_ok()) return s;
    ChangeRecordBytes expected = c.as_read;
    put_u16(expected, kChangeRecordNumberOffset,
            static_cast<std::uint16_t>(c.landing.users_record));
    if (now != expected) {
      outcomes[i] = Outcome::kChanged;
      left.insert(user_name_key(c.name()));
      continue;
    }
    if (Status s = write_exact(*list_, kChangeList, at + kChangeStatusOffset, done); !s.is_ok()) {
      return s;
    }
    outcomes[i] = Outcome::kDone;
  }
  return Status::ok();
}

void BoardCommitter::put_back_marks(const Batch& batch, const std::vector<bool>& marked) {
  // A record that may be cut short must not read done: put back the two
  // fields as read, as far as the system still lets us; the failure that
  // brought us here already ends the run.
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (!marked[i]) continue;
    const PlannedChange& c = batch.changes()[i];
    const std::uint64_t at = c.list_block() * kChangeRecordSize;
    const auto bytes = std::span(c.as_read);
    list_->write_at(at + kChangeRecordNumberOffset, bytes.subspan(kChangeRecordNumberOffset, 2));
    list_->write_at(at + kChangeStatusOffset, bytes.subspan(kChangeStatusOffset, 2));
  }
}

Status DryCommitter::commit(const Batch& batch, UserFiles&, std::vector<Outcome>& outcomes,
                            CommitFailure& failure) {
  outcomes.assign(batch.changes().size(), Outcome::kNotWritten);
  failure.reached.reset();
  return Status::ok();
}

}  // namespace orvane
