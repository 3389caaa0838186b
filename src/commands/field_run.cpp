#include "commands/field_run.h"

namespace orvane {

Status refused_run(const std::string& why) {
  return Status::failure("\n" + why + ", Exiting Orvane...\n");
}

Status refusal_of_source(const JournalRun& source, const std::string& label, HostPaths& paths,
                         const BoardPaths& board, const char* not_done) {
  // A run with a line that is not as orvane wrote it cannot be trusted to
  // say what to write.
  if (source.spoilt_line != 0) {
    return refused_run("Run " + source.id + " in " + label + " is spoilt at line " +
                       std::to_string(source.spoilt_line) + " (" + source.spoilt_why +
                       "); it is not " + not_done);
  }
  // The journal must be this board's: its user files are the ones written.
  const std::string users = journal_text(paths.host_path(board.users_path, PathOrigin::kBoard));
  const std::string users_inf =
      journal_text(paths.host_path(board.users_inf_path, PathOrigin::kBoard));
  if (source.users != users || source.users_inf != users_inf) {
    Host& host = paths.host();
    auto shown = [&](const std::string& text) { return host.shown(journal_bytes(text)); };
    return refused_run("The journal " + label + " is another board's: run " + source.id +
                       " wrote " + shown(source.users.str()) + " and " +
                       shown(source.users_inf.str()) + ", PCBoard.DAT names " + shown(users) +
                       " and " + shown(users_inf));
  }
  return Status::ok();
}

RunStart field_run_start(const WriteRun& run, RunKind kind) {
  RunStart start;
  start.kind = kind;
  start.dat = run.dat_argument;
  start.users = run.paths.host_path(run.board.users_path, PathOrigin::kBoard);
  start.users_inf = run.paths.host_path(run.board.users_inf_path, PathOrigin::kBoard);
  return start;
}

FieldRunCommit::FieldRunCommit(const WriteRun& run, UserFiles& files, const RunStart& start,
                               FieldRunTelling telling, FieldRunDone& done)
    : host_(run.paths.host()),
      files_(files),
      dry_run_(run.dry_run),
      telling_(std::move(telling)),
      journal_(host_, run.journal_written(), start),
      committer_(BoardCommitter::of_journal(journal_), run.dry_run),
      done_(done),
      keep_entries_(run.keep_entries) {}

void FieldRunCommit::add(BatchLines& lines, std::string_view text, FieldPlanned planned,
                         std::uint64_t users_record, std::string_view name) {
  const bool in_batch = planned == FieldPlanned::kPlanned;
  lines.add(text, in_batch);
  ++(in_batch ? done_.written : planned == FieldPlanned::kLeft ? done_.left : done_.nothing);
  if (!keep_entries_) return;
  if (done_.entries.size() >= kMaxFieldEntries) {
    ++done_.entries_dropped;
    if (in_batch) planned_entries_.push_back(std::nullopt);
    return;
  }
  std::string_view line = text;
  while (!line.empty() && line.back() == '\n')
    line.remove_suffix(1);
  // A planned change's end is told once it is written.
  const char* result = in_batch                         ? "not_written"
                       : planned == FieldPlanned::kLeft ? "left"
                                                        : "nothing";
  done_.entries.push_back({users_record, std::string(name), result, std::string(line)});
  if (in_batch) planned_entries_.push_back(done_.entries.size() - 1);
}

Status FieldRunCommit::commit(Batch& batch, BatchLines& lines) {
  const Status s = commit_and_tell(
      host_, committer_, &files_, batch, lines,
      [&](std::string_view text, std::size_t change, std::optional<Outcome> outcome) {
        if (keep_entries_ && outcome && change < planned_entries_.size() &&
            planned_entries_[change]) {
          FieldRunEntry& entry = done_.entries[*planned_entries_[change]];
          entry.result = *outcome == Outcome::kNotWritten ? std::string("would_") + telling_.count
                         : board_held_text(*outcome)      ? "board_held"
                         : *outcome == Outcome::kDone     ? telling_.count
                                                          : "not_written";
        }
        if (outcome == Outcome::kNotWritten) {
          return std::string(telling_.would) + " " + std::string(text) + ".\n";
        }
        if (const char* held = outcome ? board_held_text(*outcome) : nullptr) {
          ++held_by_board_;
          return std::string(telling_.doing) + " " + std::string(text) + " ..\n" + held;
        }
        return std::string(telling_.doing) + " " + std::string(text) +
               (outcome == Outcome::kDone ? " ..Complete!\n" : " ..");
      });
  batch.clear();
  planned_entries_.clear();
  return s;
}

Status FieldRunCommit::finish(FieldRunDone& done) {
  // A change the board held was planned, not written: it is left.
  done.written -= held_by_board_;
  done.left += held_by_board_;
  if (Status ended = journal_.end(
          {{telling_.count, std::to_string(done.written)}, {"left", std::to_string(done.left)}});
      !ended.is_ok()) {
    return ended;
  }
  host_.out("Finished!, " + std::to_string(done.written) + " change(s) " +
            (dry_run_ ? "would be " : "") + telling_.done + ", " + std::to_string(done.left) +
            " left as they are" +
            (done.nothing != 0
                 ? ", " + std::to_string(done.nothing) + " with nothing to " + telling_.nothing
                 : "") +
            ".\n");
  if (dry_run_) host_.out(kDryRunNote);
  return Status::ok();
}

}  // namespace orvane
