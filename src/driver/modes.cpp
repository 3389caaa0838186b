#include "driver/modes.h"

#include <iterator>

#include <nlohmann/json.hpp>

#include "commands/check.h"
#include "commands/drives.h"
#include "commands/history.h"
#include "commands/reapply.h"
#include "commands/undo.h"
#include "host/console_text.h"
#include "run/committer.h"

namespace orvane {
namespace {

constexpr const char* kBanner =
    "\nOrvane (v1.0) *  A utility for Belmarq (Version 3 Series)\n"
    "Applies the user changes Belmarq keeps pending to the board's USERS and USERS.INF files.\n"
    "\n";

// Succeeds when both user files that `board` names exist.
Status check_user_files(HostPaths& paths, const BoardPaths& board) {
  if (!paths.exists(board.users_path)) {
    return Status::failure(ErrorCode::kMissing, "Unable to open USERS File!, Exiting Orvane...");
  }
  if (!paths.exists(board.users_inf_path)) {
    return Status::failure(ErrorCode::kMissing,
                           "Unable to open USERS.INF File!, Exiting Orvane...");
  }
  return Status::ok();
}

// What the walk did, in numbers: "N change(s) applied, R applied again, M
// left pending for the next run."; a dry run's says what it would apply.
std::string counts_line(const ChangeSummary& summary, bool dry_run) {
  std::string text = std::to_string(summary.applied) +
                     (dry_run ? " change(s) would be applied" : " change(s) applied");
  if (summary.reapplied > 0) {
    text += ", " + std::to_string(summary.reapplied) +
            (dry_run ? " would be applied again" : " applied again");
  }
  if (summary.left_pending > 0) {
    text += ", " + std::to_string(summary.left_pending) +
            (dry_run ? " left pending" : " left pending for the next run");
  }
  return text + ".\n";
}

// "--journal=FILE" when the command line named the journal, for the
// commands a mode tells; empty for the board's own.
std::string journal_option(const CommandLine& line) {
  return line.journal ? "--journal=" + *line.journal : std::string();
}

// What a run that writes the board is given, from the command line.
WriteRun write_run(const ModeRun& run, const BoardPaths& board) {
  const CommandLine& line = run.line;
  WriteRun w{run.paths, board, run.journal, line.path, line.dry_run, line.allow_sysop_level};
  w.limits = run.limits;
  w.journal_option = journal_option(line);
  w.pause = !line.no_pause;
  w.reapply = !line.no_reapply;
  w.keep_entries = line.json;
  w.quiet = line.quiet;
  return w;
}

// Applies the pending changes, or with -n tells what it would apply.
Status apply_changes(ModeRun& run, const BoardPaths* board) {
  const CommandLine& line = run.line;
  Host& host = run.paths.host();
  // A quiet run tells nothing until there is something to tell.
  if (!line.quiet) host.out(kBanner);
  if (Status s = check_user_files(run.paths, *board); !s.is_ok()) return s;
  Status walked = process_change_list(write_run(run, *board), run.result.changes);
  const ChangeSummary& summary = run.result.changes;
  if (!walked.is_ok() || (summary.stop && !summary.stopped_early())) return walked;
  // A quiet run that applied nothing and left pending only what it told
  // before has nothing new to say.
  if (line.quiet && summary.applied == 0 && summary.reapplied == 0 &&
      summary.left_pending == summary.told_before && !summary.stopped_early()) {
    return Status::ok();
  }

  if (summary.pending_met) {
    host.out("\nFinished!, All Files Corrected.\n\n");
  } else {
    if (!line.quiet) host.out("Finished!  < No Records To Change>\n");
  }
  if (summary.pending_met || summary.left_pending > 0 || summary.reapplied > 0) {
    host.out(counts_line(summary, line.dry_run));
  }
  if (line.dry_run && (!line.quiet || summary.pending_met)) {
    host.out(kDryRunNote);
  }
  return Status::ok();
}

Status check(ModeRun& run, const BoardPaths* board) {
  CheckResult checked;
  checked.json = run.result.json;
  checked.journal_option = journal_option(run.line);
  Status s = check_board(run.paths, *board, run.line.allow_sysop_level, run.journal,
                         run.drives.settings, checked);
  run.result.findings = checked.findings;
  return s;
}

Status history(ModeRun& run, const BoardPaths* board) {
  return show_history(run.paths, run.journal, board, run.result.json);
}

// The JSON report of --undo or --reapply: what it did in numbers (the
// changes written counted as `written`), and an entry per change.
nlohmann::json field_run_report(const CommandLine& line, const std::optional<std::string>& named,
                                const FieldRunDone& done, const char* written) {
  nlohmann::json changes = nlohmann::json::array();
  for (const FieldRunEntry& e : done.entries) {
    changes.push_back({{"users_record", e.users_record},
                       {"name", cp437_decoded(e.name)},
                       {"result", e.result},
                       {"line", e.line}});
  }
  return {{"dry_run", line.dry_run},
          {"run", named ? nlohmann::json(*named) : nlohmann::json(nullptr)},
          {written, done.written},
          {"left", done.left},
          {"nothing", done.nothing},
          {"stopped", done.stopped},
          {"changes", std::move(changes)},
          {"changes_dropped", done.entries_dropped}};
}

// --undo and --reapply of the run `named`: a signal's stop, once it wrote,
// leaves `rest` to say.
Status from_journal(ModeRun& run, const BoardPaths& board, const std::optional<std::string>& named,
                    Status (*writer)(const WriteRun&, FieldRunDone&), const char* rest,
                    const char* written) {
  WriteRun w = write_run(run, board);
  w.run_id = named;
  FieldRunDone done;
  Status s = writer(w, done);
  if (done.stopped) {
    run.result.stopped_with = done.stopped_after_writing ? rest : " before anything was written";
  }
  if (run.result.json) {
    *run.result.json = field_run_report(run.line, named, done, written);
  }
  return s;
}

Status undo(ModeRun& run, const BoardPaths* board) {
  return from_journal(run, *board, run.line.undo_run, undo_run,
                      "; what it put back stands, and --undo again puts back the rest", "put_back");
}

Status reapply(ModeRun& run, const BoardPaths* board) {
  return from_journal(run, *board, run.line.reapply_run, reapply_run,
                      "; what it wrote stands, and --reapply again writes the rest", "reapplied");
}

// --drives: fails, saying nothing more, when a drive's directory is missing.
Status drives(ModeRun& run, const BoardPaths*) {
  const CommandLine& line = run.line;
  const bool all_there =
      show_drives(run.paths, run.drives, line.has_path ? &line.path : nullptr, run.result.json);
  if (run.result.json) (*run.result.json)["all_exist"] = all_there;
  return all_there ? Status::ok() : Status::already_told();
}

constexpr ModeRules kModes[] = {
    {.option = "",
     .needs_dat = true,
     .may_write = true,
     .on_a_board = true,
     .report = Report::kOfChanges,
     .run = apply_changes},                                                      // kApply
    {.option = "--check", .needs_dat = true, .on_a_board = true, .run = check},  // kCheck
    {.option = "--history",
     .reads_journal = true,
     .journal_on_drive = true,
     .on_a_board = true,
     .run = history},  // kHistory
    {.option = "--undo",
     .needs_dat = true,
     .may_write = true,
     .reads_journal = true,
     .on_a_board = true,
     .report = Report::kWithLines,
     .run = undo},                          // kUndo
    {.option = "--drives", .run = drives},  // kDrives
    {.option = "--reapply",
     .needs_dat = true,
     .may_write = true,
     .reads_journal = true,
     .on_a_board = true,
     .report = Report::kWithLines,
     .run = reapply},  // kReapply
};
// A row for every mode, in the order of the enum.
static_assert(std::size(kModes) == static_cast<std::size_t>(Mode::kReapply) + 1);

}  // namespace

const ModeRules& rules_of(Mode mode) {
  return kModes[static_cast<int>(mode)];
}

bool writes(const CommandLine& line) {
  return rules_of(line.mode).may_write && !line.dry_run;
}

bool reads_board(const CommandLine& line) {
  const ModeRules& rules = rules_of(line.mode);
  return rules.on_a_board && (rules.needs_dat || line.has_path);
}

}  // namespace orvane
