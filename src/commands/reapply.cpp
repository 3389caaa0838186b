#include "commands/reapply.h"

#include <algorithm>
#include <vector>

#include "board/user_files.h"
#include "commands/field_run.h"
#include "journal/journal.h"
#include "journal/journal_reader.h"
#include "journal/written_back.h"
#include "run/batch.h"
#include "run/committer.h"
#include "run/reapplier.h"

namespace orvane {
namespace {

class Reapply {
 public:
  Reapply(const WriteRun& reapply, FieldRunDone& done)
      : reapply_(reapply),
        done_(done),
        host_(reapply.paths.host()),
        reapplier_(reapply.paths, reapply.board, files_, batch_, reapply.allow_sysop_level,
                   "writes it again") {
    // RUN, or RUN:RECORD for the changes of one USERS record alone.
    if (!reapply.run_id) return;
    const std::size_t colon = reapply.run_id->rfind(':');
    run_id_ = reapply.run_id->substr(0, colon);
    names_record_ = colon != std::string::npos;
    if (names_record_) record_ = parse_number(reapply.run_id->substr(colon + 1));
  }
  Status run();

 private:
  // Where the changes of the run named start, in journal order.
  Status changes_of_run(ChangesAt& changes, std::string& header);
  // Plans the change's writes into the batch, or tells why it is left;
  // `text` gets its console line, less its end when planned.
  // A change of a reapply cut short may have torn a field: a mix of its
  // bytes before and after counts as before (`torn`).
  Status plan(const JournalChange& c, ReapplyAs as, std::string& text, FieldPlanned& planned);

  const WriteRun& reapply_;
  std::optional<std::string> run_id_;    // the run named
  bool names_record_ = false;            // a colon follows it
  std::optional<std::uint64_t> record_;  // the USERS record named after it
  FieldRunDone& done_;
  Host& host_;
  UserFiles files_;
  Batch batch_;
  // Must stay below files_ and batch_: its constructor is given both, and members are built in the
  // order they are declared.
  Reapplier reapplier_;
  ChangeLines lines_;
};

Status Reapply::changes_of_run(ChangesAt& changes, std::string& header) {
  const std::string label = host_.shown(reapply_.journal_path);
  if (names_record_ && (!record_ || *record_ == 0 || *record_ > 0xFFFF)) {
    return refused_run("--reapply=" + host_.shown(*reapply_.run_id) +
                       " names no USERS record after its colon");
  }
  JournalRead read;
  // The journal's end, back to the run.
  if (Status s = read_journal_end(host_, reapply_.journal_path, run_id_, read, 0,
                                  [this](const JournalRead& r) {
                                    for (const JournalRun& run : r.runs) {
                                      if (run.id == *run_id_) return 1.0;
                                    }
                                    return 0.0;
                                  });
      !s.is_ok()) {
    return s;
  }
  JournalRun* target = nullptr;
  for (JournalRun& run : read.runs) {
    if (run.id == *run_id_) target = &run;
  }
  if (!target) {
    return refused_run("The journal " + label + " holds no run " + host_.shown(*run_id_));
  }
  if (target->kind == RunKind::kUndo) {
    return refused_run("Run " + target->id + " in " + label +
                       " is an undo; --undo=" + target->undoes + " puts back what it put back");
  }
  if (Status s = refusal_of_source(*target, label, reapply_.paths, reapply_.board, "applied again");
      !s.is_ok()) {
    return s;
  }
  // Every change line is read once before anything is written: one that
  // is not as orvane writes it leaves the whole run as it is. The changes
  // named are counted on the way.
  if (Status s = lines_.open(host_, reapply_.journal_path); !s.is_ok()) return s;
  std::size_t named = 0;
  for (std::size_t k = 0; k < read.full.size(); ++k) {
    const ChangeAt at = read.full[k];
    std::optional<JournalChange> c;
    std::size_t line = 0;
    if (Status s = lines_.read(at, c, line); !s.is_ok()) return s;
    if (!c) {
      return refused_run("The journal " + label + " holds at line " + std::to_string(line) +
                         " a change orvane does not write");
    }
    named += !record_ || c->users_record == *record_;
  }
  if (record_ && named == 0) {
    return refused_run("Run " + target->id + " in " + label + " changed no USERS record " +
                       std::to_string(*record_));
  }
  header = "Reapplying run " + target->id + " of " + target->started + ", " +
           std::to_string(named) + " change(s)" +
           (record_ ? " of USERS record " + std::to_string(*record_) : std::string()) + ".\n";
  changes = std::move(read.full);
  return Status::ok();
}

Status Reapply::plan(const JournalChange& c, ReapplyAs as, std::string& text,
                     FieldPlanned& planned) {
  const std::string who = host_.shown(c.name) + ", USERS record " + std::to_string(c.users_record);
  ReapplyPlan p;
  if (Status s = reapplier_.plan(c, as, p); !s.is_ok()) return s;
  if (!p.left.empty()) {
    text = "Leaving " + who + ": " + p.left + ".\n";
    planned = FieldPlanned::kLeft;
  } else if (!p.planned) {
    text = "Nothing to reapply for " + who + ": it holds what the run wrote.\n";
    planned = FieldPlanned::kNothing;
  } else {
    text = who + ": level " + std::to_string(p.level_now) + " -> " + std::to_string(p.level);
    planned = FieldPlanned::kPlanned;
  }
  return Status::ok();
}

Status Reapply::run() {
  if (!host_.exists(reapply_.journal_path)) {
    return refused_run("The journal " + host_.shown(reapply_.journal_path) +
                       " holds no run to reapply");
  }
  if (Status s = open_user_files(reapply_.paths, reapply_.board, files_, reapply_.access());
      !s.is_ok()) {
    return s;
  }
  ChangesAt of_run;                // the run named: where its changes start
  std::vector<WrittenBack> found;  // else: the changes written back since their run
  std::string header;
  if (run_id_) {
    if (Status s = changes_of_run(of_run, header); !s.is_ok()) return s;
  } else {
    if (Status s =
            find_written_back(reapply_.paths, reapply_.board, reapply_.journal_path, files_, found);
        !s.is_ok()) {
      return s;
    }
    // Only what the bytes show a session, or a stale copy of the editor,
    // wrote back: a level the sysop may have set is written again only by
    // the command --check names with it, RUN:RECORD.
    std::erase_if(found, [](const WrittenBack& w) { return !w.comes_back(); });
    header =
        "Reapplying " + std::to_string(found.size()) + " change(s) written back since their run.\n";
  }
  host_.out(header);

  FieldRunCommit commit(reapply_, files_, field_run_start(reapply_, RunKind::kReapply),
                        {"Reapplying", "Would reapply", "reapplied", "reapplied", "reapply"},
                        done_);
  BatchLines lines;
  const std::size_t bound = std::max<std::size_t>(reapply_.limits.changes, 1);
  const std::size_t count = run_id_ ? of_run.size() : found.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Asked to stop: the batches written stand, journaled.
    if (host_.stop_signal() != 0) {
      done_.stopped = true;
      done_.stopped_after_writing = commit.wrote();
      return Status::ok();
    }
    std::optional<JournalChange> read_back;
    if (run_id_) {
      std::size_t line = 0;
      if (Status s = lines_.read(of_run[i], read_back, line); !s.is_ok()) return s;
      if (!read_back) return Status::failure("\nThe journal changed while it was read.\n");
      // RUN:RECORD: that record's changes alone.
      if (record_ && read_back->users_record != *record_) continue;
    }
    const JournalChange& change = run_id_ ? *read_back : found[i].change;
    // On the sysop's word, the change of one record: what a session wrote
    // over is written again too.
    const ReapplyAs as = !run_id_  ? reapply_as(found[i].by)
                         : record_ ? ReapplyAs::kOverwritten
                                   : ReapplyAs::kExact;
    std::string text;
    FieldPlanned planned = FieldPlanned::kLeft;
    if (Status s = plan(change, as, text, planned); !s.is_ok()) return s;
    commit.add(lines, text, planned, change.users_record, change.name);
    if (batch_.changes().size() >= bound || lines.size() >= bound) {
      if (Status s = commit.commit(batch_, lines); !s.is_ok()) return s;
    }
  }
  if (Status s = commit.commit(batch_, lines); !s.is_ok()) return s;
  return commit.finish(done_);
}

}  // namespace

Status reapply_run(const WriteRun& reapply, FieldRunDone& done) {
  return Reapply(reapply, done).run();
}

}  // namespace orvane
