#include "run/change_list.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/bytes.h"
#include "board/change_record.h"
#include "board/node_status.h"
#include "board/user_files.h"
#include "board/user_index.h"
#include "journal/journal.h"
#include "run/batch.h"
#include "run/change_console.h"

namespace orvane {
namespace {

constexpr const char* kChangeList = "BEL.USE";
constexpr const char* kOpenFailure =
    "Error in opening the BEL.USE file.\n"
    "Ensure Orvane is running from the \n"
    "default Belmarq Directory.\n";
constexpr const char* kNotFound = "\nRecord not found in PCBNDX File, Continuing with next user.\n";
constexpr const char* kEarlierPending =
    "\nAn earlier change of this user is still pending, Continuing with next user.\n";
constexpr const char* kStaleAdvice =
    "orvane: the name index or the USERS.INF link disagrees with the user files; rebuild the "
    "board's name index with the system manager's \"Make Users File Index\" (PCBSM /INDEX; the "
    "nodes may stay up), then run again\n";
constexpr const char* kSysopAdvice =
    "orvane: a change that would give or take the sysop's rights is left pending; check it in "
    "Belmarq, and run with --allow-sysop-level to apply it\n";

// Change records read from the list per system call: 128 KiB and a little,
// as much as cat reads at a time, so that a long list of done records costs
// few calls.
constexpr std::uint64_t kBlocksPerRead = (128 * 1024 + kChangeRecordSize - 1) / kChangeRecordSize;
// The walk and its open batch.
class ChangeWalk {
 public:
  ChangeWalk(const ChangeRun& run, ChangeSummary& summary, Committer& committer)
      : run_(run),
        summary_(summary),
        host_(run.paths.host()),
        index_(run.paths, run.board),
        committer_(committer),
        console_(host_, run.pause && !run.dry_run ? kSkipPauseMs : 0) {}

  // Works on the pending record of `block`, as read.
  Status change(std::uint64_t block, const ChangeBlock& as_read);
  // Commits the open batch and makes every done mark durable.
  Status finish();
  // True once kMaxInvalidInARow invalid records came one after another.
  bool too_many_invalid() const { return invalid_in_a_row_ >= kMaxInvalidInARow; }
  ChangeConsole& console() { return console_; }

 private:
  // Checks the change in hand and, when it can be applied, plans it into
  // the open batch; otherwise `why` gets the console's reason.
  Status plan(std::uint64_t block, const ChangeBlock& as_read, const ChangeRecord& record,
              std::string& why);
  // Leaves the change in hand pending; later changes of `user` ("" for
  // none) in this run are left pending too.
  Status skip(const std::string& why, const std::string& user);
  // Ends the open batch: committed, or abandoned on a failure of its own
  // writes, which ends the run.
  Status commit();
  // Ends the run at a failure that is not in the batch's own writes (an
  // index file or a user record that cannot be read): the batch so far is
  // sound, so it is committed first, as a run of one change at a time
  // would have left it. `in_hand` tells whether a change's line is begun.
  Status fail_after_commit(const Status& status, bool in_hand = true);
  void close_batch();
  // The lowest node the user is on, 0 for none; fails when who is on cannot be read.
  Status online_node(std::string_view name, std::uint64_t users_record, std::string_view alias,
                     unsigned& node);
  bool batch_is_full() const;

  const ChangeRun& run_;
  ChangeSummary& summary_;
  Host& host_;
  IndexFiles index_;
  Committer& committer_;
  ChangeConsole console_;
  Batch batch_;
  RecordBytes bytes_;  // what the change in hand's check read
  std::optional<UserFiles> files_;
  std::optional<NodeStatus> nodes_;
  std::optional<std::uint64_t> opened_at_ms_;
  std::size_t met_ = 0;         // pending records met in the open batch
  std::set<std::string> held_;  // users with a change left pending in this run
  unsigned invalid_in_a_row_ = 0;
  bool told_stale_ = false;
  bool told_nodes_ = false;
  bool told_header_ = false;
  bool told_sysop_ = false;
  bool told_online_ = false;
};

std::string invalid_message(std::uint64_t block) {
  return "\nInvalid name in BEL.USE record " + std::to_string(block) +
         ", Continuing with next user.\n";
}

bool ChangeWalk::batch_is_full() const {
  // Every record met counts, applied or not, so that the held text stays small.
  if (met_ >= run_.limits.changes) return true;
  return opened_at_ms_ && run_.limits.milliseconds != 0 &&
         host_.monotonic_ms() - *opened_at_ms_ >= run_.limits.milliseconds;
}

Status ChangeWalk::change(std::uint64_t block, const ChangeBlock& as_read) {
  if (!opened_at_ms_) opened_at_ms_ = host_.monotonic_ms();
  ++met_;
  const ChangeRecord record = decode_change_record(as_read);
  summary_.pending_met = true;
  console_.started(record.name_text());
  if (!record.has_valid_name()) {
    ++invalid_in_a_row_;
    return skip(invalid_message(block), "");
  }
  invalid_in_a_row_ = 0;
  std::string why;
  if (Status s = plan(block, as_read, record, why); !s.is_ok()) return s;
  if (!why.empty()) return skip(why, user_name_key(record.name_text()));
  console_.planned();
  return batch_is_full() ? commit() : Status::ok();
}

Status ChangeWalk::plan(std::uint64_t block, const ChangeBlock& as_read, const ChangeRecord& record,
                        std::string& why) {
  const std::string_view name = record.name_text();
  const std::string user = user_name_key(name);
  if (held_.count(user)) {
    why = kEarlierPending;
    return Status::ok();
  }

  const IndexLookup looked_up = index_.lookup(name);
  const IndexMatch& match = looked_up.match;
  if (match.file_open) console_.step();
  if (!looked_up.status.is_ok()) return fail_after_commit(looked_up.status);
  if (match.oversized_entries != 0) {
    why = "\n" + match.file + " holds " + std::to_string(match.oversized_entries) +
          " entries, more than any board's, Continuing with next user.\n";
    return Status::ok();
  }
  const std::uint16_t number = match.number;
  if (number == 0) {
    why = kNotFound;
    return Status::ok();
  }
  if (!files_) {
    files_.emplace();
    Status opened = open_user_files(run_.paths, run_.board, *files_);
    for (int i = 0; i < files_->opened; ++i)
      console_.step();
    if (!opened.is_ok()) {
      // The batch so far is abandoned with the change in hand: its files
      // are the batch's own.
      console_.failed(batch_, std::nullopt, true);
      close_batch();
      return opened;
    }
    if (!files_->header_damage.empty() && !told_header_) {
      host_.err("orvane: the USERS.INF header cannot be right: " + files_->header_damage +
                "; no change is written to USERS.INF until it is mended\n");
      told_header_ = true;
    }
  } else {
    console_.step();
    console_.step();
  }

  RecordCheck check = check_user_records(*files_, number, name, &batch_, &bytes_);
  if (!check.status.is_ok()) return fail_after_commit(check.status);
  const UserTarget& target = check.target;
  const Refusal refusal = check.refusal;
  if (refusal != Refusal::kNone) {
    if ((refusal == Refusal::kOtherUserInUsers || refusal == Refusal::kOtherUserInInf) &&
        !told_stale_) {
      host_.err(kStaleAdvice);
      told_stale_ = true;
    }
    why = refusal_message(refusal, target);
    return Status::ok();
  }
  // BEL.USE is written from callers' sessions: no change of it crosses the
  // sysop's line unless the sysop says so.
  if (!run_.allow_sysop_level) {
    why = sysop_refusal(target, record.security_level, run_.board.sysop_level);
    if (!why.empty()) {
      if (!told_sysop_) host_.err(kSysopAdvice);
      told_sysop_ = true;
      return Status::ok();
    }
  }
  unsigned node = 0;
  if (Status s = online_node(name, target.users_record, target.alias, node); !s.is_ok()) {
    return fail_after_commit(s);
  }
  if (node != 0) {
    if (!told_online_) {
      host_.err("orvane: a change waits for its caller to leave node " + std::to_string(node) +
                "; if that node crashed, clear it with USERNET " +
                host_.shown(run_.board.node_status_path) + " " + std::to_string(node) +
                " Z or in the node monitor\n");
      told_online_ = true;
    }
    why = "\nUser is online at node " + std::to_string(node) + ", Continuing with next user.\n";
    return Status::ok();
  }

  PlannedChange planned;
  planned.block = block;
  planned.as_read = as_read;
  planned.level = record.security_level;
  planned.landing = {target.users_record, target.users_offset, target.inf_record,
                     target.inf_offset};
  batch_.add(std::move(planned), plan_user_change(target, bytes_, name, record.security_level));
  return Status::ok();
}

Status ChangeWalk::skip(const std::string& why, const std::string& user) {
  ++summary_.left_pending;
  if (!user.empty()) held_.insert(user);
  // Somebody reads along: the message and its pause follow at once.
  if (console_.reads_along()) {
    if (Status s = commit(); !s.is_ok()) return s;
  }
  console_.skipped(why);
  return batch_is_full() ? commit() : Status::ok();
}

Status ChangeWalk::online_node(std::string_view name, std::uint64_t users_record,
                               std::string_view alias, unsigned& node) {
  node = 0;
  if (!nodes_) {
    NodeStatusRead read = read_node_status(run_.paths, run_.board.node_status_path);
    if (!read.status.is_ok()) return read.status;
    nodes_ = std::move(read.nodes);
    if (!read.note.empty() && !told_nodes_) {
      host_.err("orvane: who is online cannot be read from " +
                host_.shown(run_.board.node_status_path) + ": " + read.note +
                "; changes are applied as if nobody were online\n");
      told_nodes_ = true;
    }
  }
  node = nodes_->node_of(name, users_record, alias);
  return Status::ok();
}

void ChangeWalk::close_batch() {
  batch_.clear();
  files_.reset();
  nodes_.reset();
  index_.forget();
  opened_at_ms_.reset();
  met_ = 0;
}

Status ChangeWalk::commit() {
  std::vector<Outcome> outcomes;
  if (!batch_.empty()) {
    CommitFailure failure;
    if (Status s = committer_.commit(batch_, *files_, outcomes, failure); !s.is_ok()) {
      console_.failed(batch_, failure.reached, false);
      close_batch();
      return s;
    }
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i] == Outcome::kDone) ++summary_.applied;
    if (outcomes[i] == Outcome::kChanged || outcomes[i] == Outcome::kHeld) {
      ++summary_.left_pending;
      held_.insert(user_name_key(batch_.changes()[i].name()));
    }
  }
  console_.committed(batch_, outcomes);
  close_batch();
  return Status::ok();
}

Status ChangeWalk::fail_after_commit(const Status& status, bool in_hand) {
  if (Status s = commit(); !s.is_ok()) return s;
  console_.failed(batch_, std::nullopt, in_hand);
  close_batch();
  return status;
}

Status ChangeWalk::finish() {
  if (Status s = commit(); !s.is_ok()) return s;
  return committer_.finish();
}

// Adds to `count` the pending records among blocks [from, blocks).
Status count_pending(File& list, std::uint64_t from, std::uint64_t blocks, unsigned& count) {
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t first = from; first < blocks; first += kBlocksPerRead) {
    const std::uint64_t n = std::min(kBlocksPerRead, blocks - first);
    chunk.resize(n * kChangeRecordSize);
    if (Status s = read_exact(list, kChangeList, first * kChangeRecordSize, chunk); !s.is_ok()) {
      return s;
    }
    for (std::uint64_t i = 0; i < n; ++i)
      count += get_u16(std::span(chunk).subspan(i * kChangeRecordSize), kChangeStatusOffset) == 0;
  }
  return Status::ok();
}

}  // namespace

namespace {

// What the journal's start line says of the run: the files it works on, as
// the host names them.
RunStart run_start(const ChangeRun& run) {
  RunStart start;
  start.dat = run.dat_argument;
  start.users = run.paths.host_path(run.board.users_path, PathOrigin::kBoard);
  start.users_inf = run.paths.host_path(run.board.users_inf_path, PathOrigin::kBoard);
  start.index = run.paths.host_path(index_file_path(run.board, "A"), PathOrigin::kBoard);
  if (!start.index.empty()) start.index.pop_back();  // PCBNDX., for every letter
  start.list = run.paths.host_path(kChangeList, PathOrigin::kHost);
  return start;
}

// The walk over blocks 1 to the last whole one.
Status walk_list(const ChangeRun& run, ChangeSummary& summary, File& list, std::uint64_t blocks,
                 ChangeWalk& walk) {
  Host& host = run.paths.host();
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t first = 1; first < blocks; first += kBlocksPerRead) {
    const std::uint64_t count = std::min(kBlocksPerRead, blocks - first);
    chunk.resize(count * kChangeRecordSize);
    if (Status s = read_exact(list, kChangeList, first * kChangeRecordSize, chunk); !s.is_ok()) {
      // The changes before it are sound: they land before the run ends.
      if (Status f = walk.finish(); !f.is_ok()) return f;
      return s;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      // A done record is passed over at the cost of its status.
      if (get_u16(std::span(chunk).subspan(i * kChangeRecordSize), kChangeStatusOffset) != 0) {
        continue;
      }
      ChangeBlock record;
      std::copy_n(chunk.begin() + static_cast<long>(i * kChangeRecordSize), kChangeRecordSize,
                  record.begin());
      if (const int signal = host.stop_signal()) {
        // Asked to stop: what is begun is finished, the rest waits.
        if (Status s = walk.finish(); !s.is_ok()) return s;
        summary.stop_signal = signal;
        return count_pending(list, first + i, blocks, summary.left_pending);
      }
      if (Status s = walk.change(first + i, record); !s.is_ok()) return s;
      if (walk.too_many_invalid()) {
        if (Status s = walk.finish(); !s.is_ok()) return s;
        summary.stopped_early = "\nBEL.USE holds " + std::to_string(kMaxInvalidInARow) +
                                " invalid records in a row, the last of them record " +
                                std::to_string(first + i) + "; the walk stops there.\n";
        walk.console().note(summary.stopped_early);
        return Status::ok();
      }
    }
  }
  return walk.finish();
}

}  // namespace

Status process_change_list(const ChangeRun& given, ChangeSummary& summary) {
  // A dry run writes nothing, and reads everything afresh for each change.
  ChangeRun run = given;
  if (run.dry_run) run.limits.changes = 1;
  summary = ChangeSummary{};
  OpenResult opened = run.paths.open(kChangeList, PathOrigin::kHost);
  if (!opened.file) return Status::failure(kOpenFailure);
  File& list = *opened.file;

  std::uint64_t size = 0;
  if (Status s = file_size(list, kChangeList, size); !s.is_ok()) return s;
  // Block 0 is the header; only whole blocks after it are records. Each is
  // read again before it is marked done, so a record Belmarq changed
  // meanwhile is never marked.
  const std::uint64_t blocks = size / kChangeRecordSize;
  Journal journal(run.paths.host(), run.dry_run ? "" : run.journal_path, run_start(run));
  BoardCommitter board(list, journal);
  DryCommitter dry;
  ChangeWalk walk(run, summary, run.dry_run ? static_cast<Committer&>(dry) : board);
  if (Status s = walk_list(run, summary, list, blocks, walk); !s.is_ok()) return s;

  std::vector<std::pair<std::string, std::string>> counts = {
      {"applied", std::to_string(summary.applied)},
      {"left_pending", std::to_string(summary.left_pending)}};
  if (summary.stop_signal != 0) counts.emplace_back("signal", std::to_string(summary.stop_signal));
  if (!summary.stopped_early.empty()) counts.emplace_back("stopped", "invalid_records");
  if (Status s = journal.end(counts); !s.is_ok()) return s;
  if (summary.stop_signal != 0 || !summary.stopped_early.empty()) return Status::ok();

  if (size > kChangeRecordSize && size % kChangeRecordSize != 0) {
    walk.console().note("BEL.USE ends in a partial record of " +
                        std::to_string(size % kChangeRecordSize) + " bytes, left as it is.\n");
  }
  return Status::ok();
}

}  // namespace orvane
