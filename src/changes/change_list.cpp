#include "changes/change_list.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "changes/bytes.h"
#include "changes/change_record.h"
#include "changes/node_status.h"
#include "changes/user_files.h"
#include "changes/user_index.h"

namespace orvane {
namespace {

constexpr const char* kChangeList = "BEL.USE";
constexpr const char* kOpenFailure =
    "Error in opening the BEL.USE file.\n"
    "Ensure Orvane is running from the \n"
    "default Belmarq Directory.\n";
constexpr const char* kNotFound = "\nRecord not found in PCBNDX File, Continuing with next user.\n";
constexpr const char* kComplete = "..Complete!\n";
constexpr const char* kEarlierPending =
    "\nAn earlier change of this user is still pending, Continuing with next user.\n";
constexpr const char* kStaleAdvice =
    "orvane: the name index or the USERS.INF link disagrees with the user files; rebuild the "
    "board's name index with the system manager's \"Make Users File Index\" (PCBSM /INDEX; the "
    "nodes may stay up), then run again\n";
constexpr const char* kSysopAdvice =
    "orvane: a change that would give or take the sysop's rights is left pending; check it in "
    "Belmarq, and run with --allow-sysop-level to apply it\n";

// How long a person at the console gets to read why a change was skipped.
constexpr unsigned kSkipPauseMs = 2000;
// Change records read from the list per system call: 128 KiB and a little,
// as much as cat reads at a time, so that a long list of done records costs
// few calls.
constexpr std::uint64_t kBlocksPerRead = (128 * 1024 + kChangeRecordSize - 1) / kChangeRecordSize;
// The most change records read again in one call before they are marked done.
constexpr std::uint64_t kMaxRereadBlocks = 1024;

using Block = std::array<std::uint8_t, kChangeRecordSize>;

// A change written into the user files of the open batch, not yet marked done.
struct Applied {
  std::uint64_t block;
  Block as_read;
  std::uint16_t record;
  std::string user;     // user_name_key of its name
  bool marked = false;  // its record number or status is written
};

// What became of a change of the batch at its commit.
enum class Outcome {
  kToMark,   // its record is as read: to be marked done
  kDone,     // marked done
  kChanged,  // Belmarq rewrote its record meanwhile: left pending
  kHeld,     // an earlier change of its user in the batch was left pending
};

// One change's console line, held until its batch is committed, so that the
// console reads as if each change were done before the next began.
struct Entry {
  std::string text;
  std::optional<std::size_t> applied;  // into the batch's changes; none for a skipped one
};

// The walk and its open batch.
class Walk {
 public:
  Walk(ChangeRun& run, File& list)
      : run_(run), host_(run.paths.host()), list_(list), index_(run.paths, run.board) {}

  // Works on pending block k, as read.
  Status change(std::uint64_t k, const Block& as_read);
  // Commits the open batch and makes every done mark durable.
  Status finish();
  // True once kMaxInvalidInARow invalid records came one after another.
  bool too_many_invalid() const { return invalid_in_a_row_ >= kMaxInvalidInARow; }

 private:
  // Leaves the change pending; later changes of `user` ("" for none) in
  // this run are left pending too.
  Status skip(std::string text, const std::string& user);
  Status commit();
  // Marks done, one after the other, the changes of the batch for which
  // `which` holds and whose records still read as applied, the record
  // number written; a change whose record does not is left pending.
  Status write_statuses(std::vector<Outcome>& outcomes, const std::vector<bool>& which);
  // A change whose user had an earlier change of the batch left pending is
  // held: it must not land before that one.
  void hold_later_changes(std::vector<Outcome>& outcomes) const;
  // Ends the batch in a failure: its changes stay pending; the console gets
  // the held lines and then `line`, the one in hand.
  Status fail(const Status& status, const std::string& line = "");
  // Ends the run at a failure that is not in the batch's own writes (an
  // index file or a user record that cannot be read): the batch so far is
  // sound, so it is committed first, as a run of one change at a time
  // would have left it.
  Status fail_after_commit(const Status& status, const std::string& line);
  void put_back_marks();
  void close_batch();
  // The lowest node the user is on, 0 for none; fails when who is on cannot be read.
  Status online_node(std::string_view name, std::uint64_t users_record, std::string_view alias,
                     unsigned& node);
  bool batch_is_full() const;

  ChangeRun& run_;
  Host& host_;
  File& list_;
  IndexFiles index_;
  std::optional<UserFiles> files_;
  std::optional<NodeStatus> nodes_;
  std::vector<Applied> applied_;
  std::vector<Entry> entries_;
  std::optional<std::uint64_t> opened_at_ms_;
  std::size_t met_ = 0;         // pending records met in the open batch
  std::set<std::string> held_;  // users with a change left pending in this run
  unsigned invalid_in_a_row_ = 0;
  bool statuses_unsynced_ = false;
  bool told_stale_ = false;
  bool told_nodes_ = false;
  bool told_header_ = false;
  bool told_sysop_ = false;
  bool told_online_ = false;
};

std::string invalid_message(std::uint64_t k) {
  return "\nInvalid name in BEL.USE record " + std::to_string(k) + ", Continuing with next user.\n";
}

bool Walk::batch_is_full() const {
  // Every record met counts, applied or not, so that the held text stays small.
  if (met_ >= run_.limits.changes) return true;
  return opened_at_ms_ && run_.limits.milliseconds != 0 &&
         host_.monotonic_ms() - *opened_at_ms_ >= run_.limits.milliseconds;
}

Status Walk::change(std::uint64_t k, const Block& as_read) {
  if (!opened_at_ms_) opened_at_ms_ = host_.monotonic_ms();
  ++met_;
  const ChangeRecord record = decode_change_record(as_read);
  const std::string_view name = record.name_text();
  run_.changes_seen = 1;
  std::string line = "Changing " + host_.shown(name) + " .";
  if (!record.has_valid_name()) {
    ++invalid_in_a_row_;
    return skip(line + invalid_message(k), "");
  }
  invalid_in_a_row_ = 0;
  const std::string user = user_name_key(name);
  if (held_.count(user)) return skip(line + kEarlierPending, user);

  IndexMatch match;
  if (Status s = index_.lookup(name, line, match); !s.is_ok()) return fail_after_commit(s, line);
  if (match.oversized_entries != 0) {
    return skip(line + "\n" + match.file + " holds " + std::to_string(match.oversized_entries) +
                    " entries, more than any board's, Continuing with next user.\n",
                user);
  }
  const std::uint16_t number = match.number;
  if (number == 0) return skip(line + kNotFound, user);
  if (!files_) {
    files_.emplace();
    if (Status s = open_user_files(run_.paths, run_.board, line, *files_); !s.is_ok()) {
      return fail(s, line);
    }
    if (!files_->header_damage.empty() && !told_header_) {
      host_.err("orvane: the USERS.INF header cannot be right: " + files_->header_damage +
                "; no change is written to USERS.INF until it is mended\n");
      told_header_ = true;
    }
  } else {
    line += "....";
  }

  UserTarget target;
  Refusal refusal = Refusal::kNone;
  if (Status s = check_user_records(*files_, number, name, target, refusal); !s.is_ok()) {
    return fail_after_commit(s, line);
  }
  if (refusal != Refusal::kNone) {
    if ((refusal == Refusal::kOtherUserInUsers || refusal == Refusal::kOtherUserInInf) &&
        !told_stale_) {
      host_.err(kStaleAdvice);
      told_stale_ = true;
    }
    return skip(line + refusal_message(refusal, target), user);
  }
  // BEL.USE is written from callers' sessions: no change of it crosses the
  // sysop's line unless the sysop says so.
  if (!run_.allow_sysop_level) {
    const std::string why = sysop_refusal(target, record.security_level, run_.board.sysop_level);
    if (!why.empty()) {
      if (!told_sysop_) host_.err(kSysopAdvice);
      told_sysop_ = true;
      return skip(line + why, user);
    }
  }
  unsigned node = 0;
  if (Status s = online_node(name, target.users_record, target.alias, node); !s.is_ok()) {
    return fail_after_commit(s, line);
  }
  if (node != 0) {
    if (!told_online_) {
      host_.err("orvane: a change waits for its caller to leave node " + std::to_string(node) +
                "; if that node crashed, clear it with USERNET " +
                host_.shown(run_.board.node_status_path) + " " + std::to_string(node) +
                " Z or in the node monitor\n");
      told_online_ = true;
    }
    return skip(line + "\nUser is online at node " + std::to_string(node) +
                    ", Continuing with next user.\n",
                user);
  }

  if (run_.dry_run) {
    host_.out(line + " would set USERS record " + std::to_string(target.users_record) +
              " and USERS.INF record " + std::to_string(target.inf_record) + " from \"" +
              host_.shown(target.name_now) + "\" level " + std::to_string(target.security_now) +
              " to \"" + host_.shown(name) + "\" level " + std::to_string(record.security_level) +
              "\n");
    close_batch();  // a dry run reads everything afresh for each change
    return Status::ok();
  }
  if (Status s = write_user_change(*files_, target, name, record.security_level); !s.is_ok()) {
    return fail(s, line);
  }
  applied_.push_back({k, as_read, number, user});
  entries_.push_back({std::move(line), applied_.size() - 1});
  return batch_is_full() ? commit() : Status::ok();
}

Status Walk::skip(std::string text, const std::string& user) {
  ++run_.changes_left_pending;
  if (!user.empty()) held_.insert(user);
  if (host_.out_is_terminal()) {
    // Somebody reads along: the pause follows its message at once.
    if (Status s = commit(); !s.is_ok()) return s;
    host_.out(text);
    host_.pause_ms(kSkipPauseMs);
    return Status::ok();
  }
  if (entries_.empty()) {
    host_.out(text);
  } else {
    entries_.push_back({std::move(text), std::nullopt});
  }
  return batch_is_full() ? commit() : Status::ok();
}

Status Walk::online_node(std::string_view name, std::uint64_t users_record, std::string_view alias,
                         unsigned& node) {
  node = 0;
  if (!nodes_) {
    std::string note;
    NodeStatus read;
    if (Status s = NodeStatus::read(run_.paths, run_.board.node_status_path, read, note);
        !s.is_ok()) {
      return s;
    }
    nodes_ = std::move(read);
    if (!note.empty() && !told_nodes_) {
      host_.err("orvane: who is online cannot be read from " +
                host_.shown(run_.board.node_status_path) + ": " + note +
                "; changes are applied as if nobody were online\n");
      told_nodes_ = true;
    }
  }
  node = nodes_->node_of(name, users_record, alias);
  return Status::ok();
}

void Walk::close_batch() {
  applied_.clear();
  entries_.clear();
  files_.reset();
  nodes_.reset();
  index_.forget();
  opened_at_ms_.reset();
  met_ = 0;
}

Status Walk::commit() {
  if (applied_.empty()) {
    for (const Entry& e : entries_)
      host_.out(e.text);
    close_batch();
    host_.flush();
    return Status::ok();
  }
  if (Status s = sync_user_files(*files_); !s.is_ok()) return fail(s);

  // Both user files hold every change of the batch durably. Only now is
  // each marked done, and only if Belmarq left its record as it was read:
  // the record numbers first, made durable, then the statuses, so that
  // whatever a crash keeps, a done mark never stands beside a stale
  // number. The statuses are made durable by the next sync of the list,
  // for the next batch or at the end of the walk; lost before, they leave
  // their changes pending, and the next run applies them again, which
  // changes nothing. The records' other 58 bytes are left as they are.
  // Read in runs of nearby records, one call each.
  std::vector<Outcome> outcomes(applied_.size(), Outcome::kToMark);
  std::vector<std::uint8_t> now;
  for (std::size_t i = 0; i < applied_.size();) {
    const std::uint64_t first = applied_[i].block;
    std::size_t end = i + 1;
    while (end < applied_.size() && applied_[end].block - first < kMaxRereadBlocks)
      ++end;
    now.resize((applied_[end - 1].block - first + 1) * kChangeRecordSize);
    if (Status s = read_exact(list_, kChangeList, first * kChangeRecordSize, now); !s.is_ok()) {
      return fail(s);
    }
    for (; i < end; ++i) {
      const auto at =
          now.begin() + static_cast<long>((applied_[i].block - first) * kChangeRecordSize);
      if (!std::equal(at, at + kChangeRecordSize, applied_[i].as_read.begin())) {
        outcomes[i] = Outcome::kChanged;
      }
    }
  }
  hold_later_changes(outcomes);

  // A change whose record a later change of the batch changes again is
  // marked first, its status made durable before the later one's is
  // written: a crash that kept the later mark and lost the earlier would
  // have the next run apply the earlier change over the later.
  std::vector<bool> superseded(applied_.size()), last_of_record(applied_.size());
  std::vector<bool> changed_later(std::size_t{1} << 16);
  for (std::size_t i = applied_.size(); i-- > 0;) {
    superseded[i] = changed_later[applied_[i].record];
    last_of_record[i] = !superseded[i];
    changed_later[applied_[i].record] = true;
  }
  Status s = Status::ok();
  bool any = false;
  for (std::size_t i = 0; s.is_ok() && i < applied_.size(); ++i) {
    if (outcomes[i] != Outcome::kToMark) continue;
    Applied& a = applied_[i];
    std::array<std::uint8_t, 2> number;
    put_u16(number, 0, a.record);
    a.marked = true;
    any = true;
    s = write_exact(list_, kChangeList, a.block * kChangeRecordSize + kChangeRecordNumberOffset,
                    number);
  }
  if (s.is_ok() && any) s = sync_file(list_, kChangeList);
  if (s.is_ok()) {
    s = write_statuses(outcomes, superseded);
    bool marked_superseded = false;
    for (std::size_t i = 0; i < applied_.size(); ++i)
      marked_superseded = marked_superseded || (superseded[i] && outcomes[i] == Outcome::kDone);
    if (s.is_ok() && marked_superseded) s = sync_file(list_, kChangeList);
  }
  if (s.is_ok()) s = write_statuses(outcomes, last_of_record);
  if (!s.is_ok()) {
    put_back_marks();
    return fail(s);
  }
  for (Outcome o : outcomes)
    statuses_unsynced_ = statuses_unsynced_ || o == Outcome::kDone;

  for (const Entry& e : entries_) {
    if (!e.applied) {
      host_.out(e.text);
      continue;
    }
    const Applied& a = applied_[*e.applied];
    switch (outcomes[*e.applied]) {
      case Outcome::kDone:
        host_.out(e.text + kComplete);
        continue;
      case Outcome::kChanged:
        host_.out(e.text + "\nRecord " + std::to_string(a.block) +
                  " of BEL.USE changed while it was applied, Continuing with next user.\n");
        break;
      case Outcome::kToMark:  // not reached: every change is marked or left by now
      case Outcome::kHeld:
        host_.out(e.text + kEarlierPending);
        break;
    }
    ++run_.changes_left_pending;
    held_.insert(a.user);
    if (host_.out_is_terminal()) host_.pause_ms(kSkipPauseMs);
  }
  close_batch();
  host_.flush();
  return Status::ok();
}

void Walk::hold_later_changes(std::vector<Outcome>& outcomes) const {
  std::set<std::string> left;
  for (std::size_t i = 0; i < applied_.size(); ++i) {
    if (outcomes[i] == Outcome::kChanged || outcomes[i] == Outcome::kHeld) {
      left.insert(applied_[i].user);
    } else if (outcomes[i] == Outcome::kToMark && left.count(applied_[i].user)) {
      outcomes[i] = Outcome::kHeld;
    }
  }
}

Status Walk::write_statuses(std::vector<Outcome>& outcomes, const std::vector<bool>& which) {
  const std::array<std::uint8_t, 2> done = {1, 0};
  std::set<std::string> left;  // users with a change of the batch left pending so far
  Block now;
  for (std::size_t i = 0; i < applied_.size(); ++i) {
    const Applied& a = applied_[i];
    if (outcomes[i] == Outcome::kToMark && left.count(a.user)) outcomes[i] = Outcome::kHeld;
    if (outcomes[i] == Outcome::kChanged || outcomes[i] == Outcome::kHeld) left.insert(a.user);
    if (!which[i] || outcomes[i] != Outcome::kToMark) continue;
    const std::uint64_t at = a.block * kChangeRecordSize;
    // Read again right before the write, with nothing written in between:
    // what Belmarq wrote since the first look, even during the sync, is
    // seen here and left pending.
    if (Status s = read_exact(list_, kChangeList, at, now); !s.is_ok()) return s;
    Block expected = a.as_read;
    put_u16(expected, kChangeRecordNumberOffset, a.record);
    if (now != expected) {
      outcomes[i] = Outcome::kChanged;
      left.insert(a.user);
      continue;
    }
    if (Status s = write_exact(list_, kChangeList, at + kChangeStatusOffset, done); !s.is_ok()) {
      return s;
    }
    outcomes[i] = Outcome::kDone;
  }
  return Status::ok();
}

void Walk::put_back_marks() {
  // A record that may be cut short must not read done: put back the two
  // fields as read, as far as the system still lets us; the failure that
  // brought us here already ends the run.
  for (const Applied& a : applied_) {
    if (!a.marked) continue;
    const std::uint64_t at = a.block * kChangeRecordSize;
    const auto bytes = std::span(a.as_read);
    list_.write_at(at + kChangeRecordNumberOffset, bytes.subspan(kChangeRecordNumberOffset, 2));
    list_.write_at(at + kChangeStatusOffset, bytes.subspan(kChangeStatusOffset, 2));
  }
}

Status Walk::fail(const Status& status, const std::string& line) {
  // The console as far as the batch went: the changes of the batch stay
  // pending, their lines end without "..Complete!"; the failure's own
  // message follows the last.
  std::string text;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    text += entries_[i].text;
    if (entries_[i].applied && (i + 1 < entries_.size() || !line.empty())) text += "\n";
  }
  host_.out(text + line);
  close_batch();
  return status;
}

Status Walk::fail_after_commit(const Status& status, const std::string& line) {
  if (Status s = commit(); !s.is_ok()) return s;
  return fail(status, line);
}

Status Walk::finish() {
  if (Status s = commit(); !s.is_ok()) return s;
  if (statuses_unsynced_) return sync_file(list_, kChangeList);
  return Status::ok();
}

// Adds to `count` the pending records among blocks [from, blocks).
Status count_pending(File& list, std::uint64_t from, std::uint64_t blocks, unsigned& count) {
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t k = from; k < blocks; k += kBlocksPerRead) {
    const std::uint64_t n = std::min(kBlocksPerRead, blocks - k);
    chunk.resize(n * kChangeRecordSize);
    if (Status s = read_exact(list, kChangeList, k * kChangeRecordSize, chunk); !s.is_ok()) {
      return s;
    }
    for (std::uint64_t i = 0; i < n; ++i)
      count += get_u16(std::span(chunk).subspan(i * kChangeRecordSize), kChangeStatusOffset) == 0;
  }
  return Status::ok();
}

}  // namespace

Status process_change_list(ChangeRun& run) {
  Host& host = run.paths.host();
  OpenResult opened = run.paths.open(kChangeList, PathOrigin::kHost);
  if (!opened.file) return Status::failure(kOpenFailure);
  File& list = *opened.file;

  std::uint64_t size = 0;
  if (Status s = file_size(list, kChangeList, size); !s.is_ok()) return s;
  // Block 0 is the header; only whole blocks after it are records. Each is
  // read again before it is marked done, so a record Belmarq changed
  // meanwhile is never marked.
  const std::uint64_t blocks = size / kChangeRecordSize;
  Walk walk(run, list);
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t k = 1; k < blocks; k += kBlocksPerRead) {
    const std::uint64_t count = std::min(kBlocksPerRead, blocks - k);
    chunk.resize(count * kChangeRecordSize);
    if (Status s = read_exact(list, kChangeList, k * kChangeRecordSize, chunk); !s.is_ok()) {
      // The changes before it are sound: they land before the run ends.
      if (Status f = walk.finish(); !f.is_ok()) return f;
      return s;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      // A done record is passed over at the cost of its status.
      if (get_u16(std::span(chunk).subspan(i * kChangeRecordSize), kChangeStatusOffset) != 0) {
        continue;
      }
      Block block;
      std::copy_n(chunk.begin() + static_cast<long>(i * kChangeRecordSize), kChangeRecordSize,
                  block.begin());
      if (const int signal = host.stop_signal()) {
        // Asked to stop: what is begun is finished, the rest waits.
        if (Status s = walk.finish(); !s.is_ok()) return s;
        run.stop_signal = signal;
        return count_pending(list, k + i, blocks, run.changes_left_pending);
      }
      if (Status s = walk.change(k + i, block); !s.is_ok()) return s;
      if (walk.too_many_invalid()) {
        if (Status s = walk.finish(); !s.is_ok()) return s;
        run.stopped_early = "\nBEL.USE holds " + std::to_string(kMaxInvalidInARow) +
                            " invalid records in a row, the last of them record " +
                            std::to_string(k + i) + "; the walk stops there.\n";
        host.out(run.stopped_early);
        return Status::ok();
      }
    }
  }
  if (Status s = walk.finish(); !s.is_ok()) return s;

  if (size > kChangeRecordSize && size % kChangeRecordSize != 0) {
    host.out("BEL.USE ends in a partial record of " + std::to_string(size % kChangeRecordSize) +
             " bytes, left as it is.\n");
  }
  return Status::ok();
}

}  // namespace orvane
