#include "run/change_list.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board/bytes.h"
#include "board/change_record.h"
#include "board/node_status.h"
#include "board/user_files.h"
#include "board/user_index.h"
#include "journal/journal.h"
#include "journal/told_pending.h"
#include "journal/written_back.h"
#include "run/batch.h"
#include "run/batch_teller.h"
#include "run/change_console.h"
#include "run/committer.h"
#include "run/judge.h"
#include "run/reapplier.h"
#include "run/run_files.h"
#include "run/written_back_text.h"

namespace orvane {
namespace {

constexpr const char* kStaleAdvice =
    "orvane: the name index or the USERS.INF link disagrees with the user files; rebuild the "
    "board's name index with the system manager's \"Make Users File Index\" (PCBSM /INDEX; the "
    "nodes may stay up), then run again\n";

// Change records read from the list per system call: 128 KiB and a little,
// as much as cat reads at a time, so that a long list of done records costs
// few calls.
constexpr std::uint64_t kBlocksPerRead = (128 * 1024 + kChangeRecordSize - 1) / kChangeRecordSize;
// The walk and its open batch.
class ChangeWalk : private ChangeSources {
 public:
  ChangeWalk(const WriteRun& run, ChangeSummary& summary, Committer& committer)
      : run_(run),
        summary_(summary),
        host_(run.paths.host()),
        index_(run.paths, run.board),
        committer_(committer),
        console_(host_, run.pause && !run.dry_run ? kSkipPauseMs : 0),
        rules_{run.board.sysop_level, run.allow_sysop_level} {}

  // Works on the pending record of `block`, as read.
  Status walk_record(std::uint64_t block, const ChangeRecordBytes& as_read);
  // Commits the open batch and makes every done mark durable.
  Status finish();
  // True once kMaxInvalidInARow invalid records came one after another.
  bool too_many_invalid() const { return invalid_in_a_row_ >= kMaxInvalidInARow; }
  // True once more users than a board holds have a change left pending.
  bool too_many_held() const { return held_.size() > kMaxHeldUsers; }
  ChangeConsole& console() { return console_; }

 private:
  // Checks the change in hand and, when it can be applied, plans it into
  // the open batch; otherwise `why` gets the console's reason.
  Status plan(std::uint64_t block, const ChangeRecordBytes& as_read, const ChangeRecord& record,
              std::string& why);
  // Leaves the change in hand, of `block` read as `record`, pending; later
  // changes of `user` ("" for none) in this run are left pending too.
  Status skip(const std::string& why, std::string_view user, std::uint64_t block,
              const ChangeRecordBytes& record);
  // Ends the open batch: committed, or abandoned on a failure of its own
  // writes, which ends the run.
  Status commit();
  // Ends the run at a failure that is not in the batch's own writes (an
  // index file or a user record that cannot be read): the batch so far is
  // sound, so it is committed first, as a run of one change at a time
  // would have left it. `in_hand` tells whether a change's line is begun.
  Status fail_after_commit(const Status& status, bool in_hand = true);
  void close_batch();
  // What the decision looks at, opened or read when it first needs it.
  IndexLookup look_up(std::string_view name) override;
  Status user_files(UserFiles*& files) override;
  Status who_is_on(const WhoIsOn*& who) override;
  const PlannedBytes* planned() const override { return &batch_; }
  bool batch_is_full() const;

  // A note for stderr that goes with the change in hand's line, told once
  // a run (`told`), and only when the line is shown.
  struct Advice {
    std::string text;
    bool* told = nullptr;
  };

  const WriteRun& run_;
  ChangeSummary& summary_;
  Advice advice_;
  Host& host_;
  IndexFiles index_;
  Committer& committer_;
  ChangeConsole console_;
  const JudgeRules rules_;
  Batch batch_;
  RecordBytes bytes_;  // what the change in hand's check read
  std::optional<UserFiles> files_;
  std::optional<WhoIsOn> who_;
  std::optional<std::uint64_t> opened_at_ms_;
  std::size_t met_ = 0;  // pending records met in the open batch
  // Keeps the entry of a pending record met, when the run keeps them.
  void entry(ChangeEntry e) {
    if (!run_.keep_entries) return;
    if (summary_.entries.size() >= kMaxChangeEntries) {
      ++summary_.entries_dropped;
      return;
    }
    summary_.entries.push_back(std::move(e));
  }
  // The last entry kept; nullopt when it was not.
  std::optional<std::size_t> entry_index() const {
    if (!run_.keep_entries || summary_.entries_dropped != 0) return std::nullopt;
    return summary_.entries.size() - 1;
  }

  UserSet held_;  // users with a change left pending in this run
  // Of the batch's changes, into summary_.entries (none past the most kept).
  std::vector<std::optional<std::size_t>> planned_entries_;
  unsigned invalid_in_a_row_ = 0;
  bool open_failed_ = false;  // the user files could not be opened
  bool told_stale_ = false;
  bool told_nodes_ = false;
  bool told_header_ = false;
  bool told_writable_ = false;
  bool told_sysop_ = false;
  bool told_online_ = false;
};

// An outcome's word in a run's JSON entries.
const char* outcome_key(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return "applied";
    case Outcome::kNotWritten:
      return "would_apply";
    case Outcome::kChanged:
      return "changed_meanwhile";
    case Outcome::kHeld:
      return "held";
    case Outcome::kUsersReplaced:
      return "users_replaced";
    case Outcome::kInfReplaced:
      return "users_inf_replaced";
    case Outcome::kRecordLocked:
      return "record_locked";
    case Outcome::kRecordRewritten:
      return "record_rewritten";
    case Outcome::kToMark:
      return "planned";
  }
  return "";
}

// A verdict's word in a run's JSON entries.
const char* verdict_key(Verdict verdict) {
  switch (verdict) {
    case Verdict::kApply:
      return "applied";
    case Verdict::kHeld:
      return "held";
    case Verdict::kIndexTooLarge:
      return "index_too_large";
    case Verdict::kNotFound:
      return "not_found";
    case Verdict::kTwoHold:
      return "two_hold";
    case Verdict::kRefused:
      return "refused";
    case Verdict::kSysopLine:
      return "sysop_line";
    case Verdict::kOnline:
      return "online";
    case Verdict::kLoggingIn:
      return "logging_in";
  }
  return "";
}

// The console's words, less the blank lines around them.
std::string bare(std::string text) {
  while (!text.empty() && text.front() == '\n')
    text.erase(text.begin());
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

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

Status ChangeWalk::walk_record(std::uint64_t block, const ChangeRecordBytes& as_read) {
  if (!opened_at_ms_) opened_at_ms_ = host_.monotonic_ms();
  ++met_;
  const ChangeRecord record = decode_change_record(as_read);
  summary_.pending_met = true;
  console_.started(record.name_text());
  if (!record.has_valid_name()) {
    ++invalid_in_a_row_;
    entry({block, std::string(record.name_text()), 0, std::nullopt, record.security_level,
           "invalid", bare(invalid_message(block))});
    return skip(invalid_message(block), "", block, as_read);
  }
  invalid_in_a_row_ = 0;
  std::string why;
  if (Status s = plan(block, as_read, record, why); !s.is_ok()) return s;
  if (!why.empty()) return skip(why, record.name_text(), block, as_read);
  console_.planned();
  return batch_is_full() ? commit() : Status::ok();
}

Status ChangeWalk::plan(std::uint64_t block, const ChangeRecordBytes& as_read,
                        const ChangeRecord& record, std::string& why) {
  const Judgement j = judge_change(record, held_, *this, rules_, &bytes_);
  if (!j.status.is_ok()) {
    // The batch so far is abandoned with the change in hand when its own
    // files could not be opened; otherwise it is sound and lands first.
    if (open_failed_) {
      console_.failed(batch_, true);
      close_batch();
      return j.status;
    }
    return fail_after_commit(j.status);
  }
  why = verdict_message(j);
  const bool found = j.verdict >= Verdict::kRefused || j.verdict == Verdict::kApply;
  entry({block, std::string(record.name_text()), found ? j.target.users_record : 0,
         found ? std::optional<unsigned>(j.target.security_now) : std::nullopt,
         record.security_level, j.verdict == Verdict::kApply ? "planned" : verdict_key(j.verdict),
         bare(why)});
  if (j.verdict == Verdict::kApply) planned_entries_.push_back(entry_index());
  switch (j.verdict) {
    case Verdict::kApply:
      break;
    case Verdict::kRefused:
      if (j.refusal == Refusal::kOtherUserInUsers || j.refusal == Refusal::kOtherUserInInf) {
        advice_ = {kStaleAdvice, &told_stale_};
      }
      return Status::ok();
    case Verdict::kSysopLine:
      advice_ = {"orvane: a change that would give or take the sysop's rights is left pending; " +
                     sysop_line_advice() + "\n",
                 &told_sysop_};
      return Status::ok();
    case Verdict::kOnline: {
      const std::string node = std::to_string(j.node);
      advice_ = {j.by_caller_file
                     ? "orvane: a change waits for its caller to leave node " + node +
                           "; that node's PCBOARD.SYS names the caller until the log-off\n"
                     : "orvane: a change waits for its caller to leave node " + node + "; " +
                           crashed_node_advice(host_.shown(run_.board.node_status_path), node) +
                           "\n",
                 &told_online_};
      return Status::ok();
    }
    default:
      return Status::ok();
  }

  PlannedChange planned;
  planned.block = block;
  planned.as_read = as_read;
  planned.level = record.security_level;
  planned.landing = j.target;
  planned.by_alias = j.by_alias;
  planned.holder = j.target.name_now;
  planned.session = session_mark(bytes_.users);
  batch_.add(std::move(planned),
             plan_user_change(j.target, bytes_, record.name_text(), record.security_level,
                              j.by_alias ? NameWrite::kKeep : NameWrite::kWrite));
  return Status::ok();
}

IndexLookup ChangeWalk::look_up(std::string_view name) {
  IndexLookup looked_up = index_.lookup(name);
  if (looked_up.match.file_open) console_.step();
  return looked_up;
}

Status ChangeWalk::user_files(UserFiles*& files) {
  if (files_) {
    console_.step();
    console_.step();
    files = &*files_;
    return Status::ok();
  }
  files_.emplace();
  // A dry run reads, and says once what a real run could not write.
  Status opened = open_user_files(run_.paths, run_.board, *files_, run_.access());
  if (run_.dry_run && opened.is_ok() && !told_writable_) {
    run_.paths.writable(run_.board.users_path);
    run_.paths.writable(run_.board.users_inf_path);
    told_writable_ = true;
  }
  for (int i = 0; i < files_->opened; ++i)
    console_.step();
  if (!opened.is_ok()) {
    open_failed_ = true;
    return opened;
  }
  if (!files_->header_damage.empty() && !told_header_) {
    host_.warn("orvane: the USERS.INF header cannot be right: " + files_->header_damage +
               "; no change is written to USERS.INF until it is mended\n");
    told_header_ = true;
  }
  files = &*files_;
  return Status::ok();
}

Status ChangeWalk::skip(const std::string& why, std::string_view user, std::uint64_t block,
                        const ChangeRecordBytes& record) {
  ++summary_.left_pending;
  if (!user.empty()) held_.add(user);
  // Somebody reads along: the message and its pause follow at once.
  if (console_.reads_along()) {
    if (Status s = commit(); !s.is_ok()) return s;
  }
  const Advice advice = std::exchange(advice_, {});
  if (console_.skipped(why, block, record) && advice.told && !*advice.told) {
    host_.warn(advice.text);
    *advice.told = true;
  }
  return batch_is_full() ? commit() : Status::ok();
}

Status ChangeWalk::who_is_on(const WhoIsOn*& who) {
  if (!who_) {
    WhoIsOnRead read = read_who_is_on(run_.paths, run_.board);
    if (!read.status.is_ok()) return read.status;
    who_ = std::move(read.who);
    if (!read.note.empty() && !told_nodes_) {
      host_.warn("orvane: who is online cannot be read from " +
                 host_.shown(run_.board.node_status_path) + ": " + read.note +
                 "; changes are applied as if nobody were online\n");
      told_nodes_ = true;
    }
  }
  who = &*who_;
  return Status::ok();
}

void ChangeWalk::close_batch() {
  batch_.clear();
  planned_entries_.clear();
  opened_at_ms_.reset();
  met_ = 0;
  // A dry run writes nothing, so what it read stands for the whole run and
  // it costs what a real run costs; a real run reads afresh for each batch,
  // but an index file the board has not replaced since.
  if (run_.dry_run) return;
  files_.reset();
  who_.reset();
  index_.next_batch();
}

Status ChangeWalk::commit() {
  std::vector<Outcome> outcomes;
  if (Status s = console_.commit(committer_, files_ ? &*files_ : nullptr, batch_, outcomes);
      !s.is_ok()) {
    close_batch();
    return s;
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (i < planned_entries_.size() && planned_entries_[i]) {
      summary_.entries[*planned_entries_[i]].result = outcome_key(outcomes[i]);
    }
    // A dry run counts what it would have applied.
    if (outcomes[i] == Outcome::kDone || outcomes[i] == Outcome::kNotWritten) ++summary_.applied;
    if (left_pending(outcomes[i])) {
      ++summary_.left_pending;
      held_.add(batch_.changes()[i].name());
    }
  }
  close_batch();
  return Status::ok();
}

Status ChangeWalk::fail_after_commit(const Status& status, bool in_hand) {
  if (Status s = commit(); !s.is_ok()) return s;
  console_.failed(batch_, in_hand);
  close_batch();
  return status;
}

Status ChangeWalk::finish() {
  if (Status s = commit(); !s.is_ok()) return s;
  console_.ended();
  summary_.told_before = console_.told_before();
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
RunStart run_start(const WriteRun& run) {
  const RunFiles files = run_files(run.paths, run.board, run.dat_argument);
  RunStart start;
  start.dat = run.dat_argument;
  start.dat_host = files.dat;
  start.belmarq = run.paths.dos_path_of_current_dir().value_or("");
  start.users = files.users;
  start.users_inf = files.users_inf;
  start.index = files.index_a;
  if (!start.index.empty()) start.index.pop_back();  // PCBNDX., for every letter
  start.list = files.list;
  return start;
}

// The walk over blocks 1 to the last whole one.
Status walk_list(const WriteRun& run, ChangeSummary& summary, File& list, std::uint64_t blocks,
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
      ChangeRecordBytes record;
      std::copy_n(chunk.begin() + static_cast<long>(i * kChangeRecordSize), kChangeRecordSize,
                  record.begin());
      if (const int signal = host.stop_signal()) {
        // Asked to stop: what is begun is finished, the rest waits.
        if (Status s = walk.finish(); !s.is_ok()) return s;
        summary.stop = WalkStop{WalkStop::Why::kSignal, signal};
        return count_pending(list, first + i, blocks, summary.left_pending);
      }
      if (host.out_failed()) {
        // Nobody reads the console any more (a closed pipe, a full disk):
        // the run stops as at a signal, its open batch finished.
        if (Status s = walk.finish(); !s.is_ok()) return s;
        summary.stop = WalkStop{WalkStop::Why::kConsoleLost};
        return count_pending(list, first + i, blocks, summary.left_pending);
      }
      if (Status s = walk.walk_record(first + i, record); !s.is_ok()) return s;
      if (walk.too_many_invalid() || walk.too_many_held()) {
        if (Status s = walk.finish(); !s.is_ok()) return s;
        summary.stop = WalkStop{
            walk.too_many_invalid() ? WalkStop::Why::kInvalidRecords : WalkStop::Why::kPendingUsers,
            0, first + i};
        walk.console().note(summary.stop->text());
        return Status::ok();
      }
    }
  }
  return walk.finish();
}

}  // namespace

namespace {

// The console line of a change applied again, up to what became of it.
std::string reapply_head(Host& host, const WrittenBack& w) {
  return "Reapplying " + host.shown(w.change.name) + " (USERS record " +
         std::to_string(w.change.users_record) +
         (w.cut_short() ? ", cut short in run "
          : w.by == WrittenBackBy::kStaleCopy
              ? ", written back by the board's editor from a copy "
                "older than run "
              : ", written back by a session of the board since run ") +
         w.run + ") ";
}

// Applies again, before the list's changes, each change of the last day's
// runs that a session of the board wrote back since (its caller on, or
// typing his password, while the run wrote it), and finishes a reapply cut
// short, through the guard of a change of the list, journaled in this run.
// The sysop's line holds whatever the command line says: it speaks for the
// list's changes only. What the sysop or his editor wrote is left to him.
// Each line is told even in a quiet run, but one left as it was: that is
// told once per record and reason. A journal that cannot be read is told,
// and the run goes on without.
Status reapply_written_back(const WriteRun& run, Journal& journal, ChangeSummary& summary,
                            ToldPending* told) {
  Host& host = run.paths.host();
  if (run.journal_path.empty() || !host.exists(run.journal_path)) return Status::ok();
  UserFiles files;
  if (Status s = open_user_files(run.paths, run.board, files, run.access()); !s.is_ok()) {
    return s;
  }
  std::vector<WrittenBack> found;
  if (Status s = find_written_back(run.paths, run.board, run.journal_path, files, found);
      !s.is_ok()) {
    host.warn("orvane: the journal " + host.shown(run.journal_path) +
              " cannot be read; changes written back since their run are not applied again\n");
    return Status::ok();
  }
  // A level the editor or the sysop put back, or a restored copy, is the
  // sysop's: judged so once, in the journal, so that no later session's
  // write-back of the record brings the change back by itself; and the
  // sysop is told, once, what writes it again on his word.
  for (const WrittenBack& w : found) {
    if (!w.to_keep()) continue;
    if (w.by == WrittenBackBy::kNotSession)
      host.warn("orvane: " + written_back_text(host, w, run.journal_option) + "\n");
    const KeptJudgment judgment{
        w.run, w.change.users_record, w.level_now,
        w.by == WrittenBackBy::kRestored ? KeptAs::kRestored : KeptAs::kEditor};
    if (Status s = journal.kept(judgment); !s.is_ok()) return s;
  }
  std::erase_if(found, [](const WrittenBack& w) { return !w.comes_back(); });
  if (found.empty()) return Status::ok();
  Batch batch;
  Reapplier reapplier(run.paths, run.board, files, batch, false);
  BatchLines lines;
  for (const WrittenBack& w : found) {
    ReapplyPlan p;
    if (Status s = reapplier.plan(w.change, reapply_as(w.by), p); !s.is_ok()) {
      return s;
    }
    if (!p.planned && p.left.empty()) continue;  // it holds what the run wrote
    std::string line = reapply_head(host, w);
    if (p.node != 0) {
      line +=
          ".\nUser is online at node " + std::to_string(p.node) + ", Continuing with next user.\n";
    } else if (!p.planned) {
      std::string why = p.left;
      why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
      line += ".\n" + why + ", Continuing with next user.\n";
    } else if (run.dry_run) {
      line += "would set level " + std::to_string(p.level_now) + " -> " + std::to_string(p.level) +
              "\n";
    }
    if (!p.planned && told && told->told_before(w.change.users_record, line)) continue;
    lines.add(line, p.planned);
  }
  RunCommitter committer(BoardCommitter::of_journal(journal), run.dry_run);
  std::vector<Outcome> outcomes;
  const Status s = commit_and_tell(
      host, committer, &files, batch, lines,
      [](std::string_view line, std::size_t, std::optional<Outcome> outcome) {
        const char* held = outcome ? board_held_text(*outcome) : nullptr;
        return std::string(line) + (outcome == Outcome::kDone ? ".........Complete!\n"
                                    : held                    ? ".\n" + std::string(held)
                                                              : std::string());
      },
      &outcomes);
  summary.reapplied +=
      static_cast<unsigned>(std::count(outcomes.begin(), outcomes.end(), Outcome::kDone));
  return s;
}

}  // namespace

const char* WalkStop::word() const {
  switch (why) {
    case Why::kSignal:
      return "signal";
    case Why::kConsoleLost:
      return "console";
    case Why::kInvalidRecords:
      return "invalid_records";
    case Why::kPendingUsers:
      return "pending_users";
  }
  return "";
}

std::string WalkStop::text() const {
  if (why == Why::kInvalidRecords) {
    return "\nBEL.USE holds " + std::to_string(kMaxInvalidInARow) +
           " invalid records in a row, the last of them record " + std::to_string(block) +
           "; the walk stops there.\n";
  }
  if (why == Why::kPendingUsers) {
    return "\nBEL.USE leaves changes of more than " + std::to_string(kMaxHeldUsers) +
           " users pending, more than a board holds, by record " + std::to_string(block) +
           "; the walk stops there.\n";
  }
  return "";
}

Status process_change_list(const WriteRun& given, ChangeSummary& summary) {
  // A dry run writes nothing, and plans a change at a time, so that each
  // line tells what would be written; what it read stands for the run.
  WriteRun run = given;
  if (run.dry_run) run.limits.changes = 1;
  summary = ChangeSummary{};
  OpenResult opened = run.paths.open(kChangeList, PathOrigin::kHost, run.access());
  if (!opened.file) return Status::failure(opened.code(), kChangeListOpenFailure);
  if (run.dry_run) run.paths.writable(kChangeList, PathOrigin::kHost);
  File& list = *opened.file;

  std::uint64_t size = 0;
  if (Status s = file_size(list, kChangeList, size); !s.is_ok()) return s;
  // Block 0 is the header; only whole blocks after it are records. Each is
  // read again before it is marked done, so a record Belmarq changed
  // meanwhile is never marked.
  const std::uint64_t blocks = size / kChangeRecordSize;
  Journal journal(run.paths.host(), run.journal_written(), run_start(run));
  RunCommitter committer(BoardCommitter::of_list(list, journal), run.dry_run);
  // A quiet run tells a change left pending only when it is new; without a
  // journal, it has nowhere to remember and tells everything.
  std::optional<ToldPending> told;
  if (run.quiet && !run.dry_run && !run.journal_path.empty()) {
    told.emplace(run.paths.host(), told_pending_path(run.journal_path));
  }
  if (run.reapply) {
    if (Status s = reapply_written_back(run, journal, summary, told ? &*told : nullptr);
        !s.is_ok()) {
      return s;
    }
  }
  ChangeWalk walk(run, summary, committer);
  if (told) walk.console().tell_new_only(&*told);
  if (Status s = walk_list(run, summary, list, blocks, walk); !s.is_ok()) return s;
  if (told) {
    if (const int error = told->save(); error != 0) {
      run.paths.host().warn(
          "orvane: " + run.paths.host().shown(told_pending_path(run.journal_path)) +
          " cannot be written: " + std::strerror(error) +
          "; the next quiet run tells every change left pending again\n");
    }
  }

  std::vector<std::pair<std::string, std::string>> counts = {
      {"applied", std::to_string(summary.applied)},
      {"left_pending", std::to_string(summary.left_pending)}};
  if (summary.reapplied != 0) counts.emplace_back("reapplied", std::to_string(summary.reapplied));
  if (summary.stop_signal() != 0) {
    counts.emplace_back("signal", std::to_string(summary.stop_signal()));
  } else if (summary.stop) {
    counts.emplace_back("stopped", summary.stop->word());
  }
  if (Status s = journal.end(counts); !s.is_ok()) return s;
  if (summary.stop) return Status::ok();

  if (size > kChangeRecordSize && size % kChangeRecordSize != 0) {
    walk.console().note("BEL.USE ends in a partial record of " +
                        std::to_string(size % kChangeRecordSize) + " bytes, left as it is.\n");
  }
  return Status::ok();
}

}  // namespace orvane
