#include "driver/run_driver.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/caller_file.h"
#include "board/user_index.h"
#include "commands/drives.h"
#include "commands/json_report.h"
#include "config/board_config.h"
#include "config/emulator_drives.h"
#include "driver/account.h"
#include "driver/board_settings.h"
#include "driver/command_line.h"
#include "driver/json_exit.h"
#include "driver/modes.h"
#include "host/captured_out.h"
#include "journal/journal.h"
#include "journal/journal_place.h"
#include "run/batch.h"
#include "run/change_list.h"
#include "run/committer.h"
#include "run/run_files.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "0"
#endif

namespace orvane {
namespace {

constexpr const char* kUsage =
    "Usage: orvane [OPTION]... PCBOARD.DAT\n"
    "Apply the user changes Belmarq keeps pending in BEL.USE, in the current\n"
    "directory, to the PCBoard user files that PCBOARD.DAT names: the name and\n"
    "security level into USERS, the name into USERS.INF; then mark each done.\n"
    "\n"
    "  -n, --dry-run  open and check everything, tell what would be written,\n"
    "                 and write nothing\n"
    "      --allow-sysop-level  apply changes that give or take the sysop's\n"
    "                 rights: a level at or above PCBoard.DAT line 8, or a user\n"
    "                 who holds it (USERS record 1 among them); without it they\n"
    "                 stay pending\n"
    "      --user=NAME  work with the rights of NAME; started as root, a run\n"
    "                 otherwise works as the owner of the current directory\n"
    "                 (--user=root keeps root)\n"
    "      --check    read the board's user files, BEL.USE and the node status\n"
    "                 file, write nothing, and report what is wrong and what a\n"
    "                 run would do with each pending change; exit status 3\n"
    "                 when something is wrong\n"
    "      --journal=FILE  keep the journal of every field written in FILE\n"
    "                 outside the drives (default, per Belmarq directory: under\n"
    "                 /var/lib/orvane, else under ~/.local/state/orvane)\n"
    "      --no-journal  run without a journal: what is written cannot be undone\n"
    "      --history  list the runs in the journal; PCBOARD.DAT may be left out\n"
    "      --undo[=RUN]  put back what the last run not yet undone (or RUN)\n"
    "                 wrote, field by field, where nothing changed it since;\n"
    "                 BEL.USE is left as it is; with -n, only tell\n"
    "      --reapply[=RUN[:RECORD]]  write again what a program wrote back\n"
    "                 over the changes of RUN (of its USERS record RECORD\n"
    "                 alone, as --check names it; without RUN, what a session\n"
    "                 or a stale copy of the editor wrote back in the last\n"
    "                 day), field by field, where the field holds what it\n"
    "                 held before the run; with -n, only tell\n"
    "      --no-reapply  do not apply again, first, what a program wrote back\n"
    "                 over the changes of the last day's runs\n"
    "      --node-dir=DOSPATH  a node's directory, whose PCBOARD.SYS names the\n"
    "                 caller on it (besides PCBoard.DAT's own); repeatable\n"
    "  -C, --directory=DIR  work as if started in DIR, Belmarq's directory\n"
    "      --board=NAME  run on the board of /etc/orvane/NAME.conf as its timer\n"
    "                 does: its PCBoard.DAT, Belmarq's directory, options and\n"
    "                 drives, where the command line gives none; a run as root\n"
    "                 reads only root's file\n"
    "      --dosbox[=FILE]  take the drive map from a DOSBox configuration (the\n"
    "                 MOUNT commands of its [autoexec]); without FILE, the first\n"
    "                 of each DOSBox's own in your home\n"
    "      --dosemu[=DIR]  take the drive map from a dosemu2 set-up (default\n"
    "                 ~/.dosemu): C: is DIR/drive_c, LREDIR lines add more\n"
    "      --drives   print the drive map and exit; status 1 when a directory\n"
    "                 is missing\n"
    "  -q, --quiet    no banner; tell a change left pending only the first\n"
    "                 time it is left so, and print nothing when nothing is\n"
    "                 new; failures are never quiet\n"
    "      --no-pause  do not wait 2 seconds after each of the first three\n"
    "                 changes left pending; a run waits so only when its\n"
    "                 output is a terminal, and a dry run never does\n"
    "  -h, --help     show this help and exit\n"
    "      --format=FORMAT  text (the default) or json: one JSON object on\n"
    "                 standard output, whatever the mode and however it ends\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "One run at a time works on a Belmarq directory: a second one exits with\n"
    "status 75 and touches nothing. A dry run does not wait its turn.\n"
    "\n"
    "Each DOS drive the board's paths name is a host directory given by\n"
    "ORVANE_DRIVE_<LETTER>, for example ORVANE_DRIVE_C=/srv/dos/c, or by the\n"
    "emulator's configuration (--dosbox, --dosemu); the variable wins.\n"
    "\n"
    "Exit status: 0 when the run reached its summary (changes not found stay\n"
    "pending for the next run), 1 when a failure ended it, 2 when the command\n"
    "line was not understood, 3 when --check found something wrong, 75 when\n"
    "another run is working. See orvane(1).\n";

// As GNU tools tell theirs.
constexpr const char* kVersionText =
    "orvane " ORVANE_VERSION
    "\n"
    "Copyright (C) 2026 The orvane developers\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

constexpr const char* kUsageHint = "Usage: orvane [OPTION]... PCBOARD.DAT (try 'orvane --help')\n";

// The host files a run on `board` reads or writes, for the check of a run
// that keeps root's rights.
std::vector<std::string> files_of_run(HostPaths& paths, const CommandLine& line,
                                      const BoardPaths& board, const std::string& journal) {
  const RunFiles run = run_files(paths, board, line.path);
  std::vector<std::string> files = {
      paths.host().current_dir(), run.dat, run.users, run.users_inf, run.index_a, journal};
  if (!run.node_status.empty()) files.push_back(run.node_status);
  files.insert(files.end(), run.callers.begin(), run.callers.end());
  return files;
}

// The most console lines a run's JSON report carries; the rest are counted.
constexpr std::size_t kMaxJsonLines = 10000;

// A run's entry per pending record met.
nlohmann::json changes_of(const ChangeSummary& summary) {
  nlohmann::json changes = nlohmann::json::array();
  for (const ChangeEntry& e : summary.entries)
    changes.push_back(entry_json(e));
  return changes;
}

// A run's report: what it did in numbers, and its console lines.
nlohmann::json run_report(const CommandLine& line, const ChangeSummary& summary,
                          CapturedOut& captured) {
  return {{"dry_run", line.dry_run},
          {"pending_met", summary.pending_met},
          {"applied", summary.applied},
          {"left_pending", summary.left_pending},
          {"reapplied", summary.reapplied},
          {"stopped_early", summary.stopped_early()},
          {"signal", summary.stop_signal()},
          {"lines", captured.lines()},
          {"lines_dropped", captured.lines_dropped()},
          {"changes", changes_of(summary)},
          {"changes_dropped", summary.entries_dropped}};
}

// Prints the JSON report of the mode that ended with `status`.
void print_report(Host& host, const CommandLine& line, const RunResult& result,
                  const Status& status, CapturedOut& captured) {
  const Report kind = rules_of(line.mode).report;
  nlohmann::json report = kind == Report::kOfChanges ? run_report(line, result.changes, captured)
                          : result.json->is_null()   ? nlohmann::json::object()
                                                     : *result.json;
  if (kind == Report::kWithLines) {
    report["lines"] = captured.lines();
    report["lines_dropped"] = captured.lines_dropped();
  }
  report["error"] = status.is_ok() ? nullptr : nlohmann::json(status.message());
  print_json(host, report);
}

// The mode the command line asked for, on the board it names.
Status run(ModeRun& mode) {
  const CommandLine& line = mode.line;
  const ModeRules& rules = rules_of(line.mode);
  if (!reads_board(line)) return rules.run(mode, nullptr);
  HostPaths& paths = mode.paths;
  BoardPaths board;
  if (Status s =
          load_board_paths(paths, line.path, board, writes(line) ? Access::kUpdate : Access::kRead);
      !s.is_ok()) {
    return s;
  }
  add_node_dirs(board, line.node_dirs);
  if (mode.result.keeps_root) {
    if (std::optional<std::string> why =
            unsafe_for_root(paths.host(), files_of_run(paths, line, board, mode.journal))) {
      paths.host().err(*why);
      return Status::already_told();
    }
  }
  return rules.run(mode, &board);
}

}  // namespace

// The exit status, once the console has had its say: a run whose console
// text was lost did not do what it was asked, whatever became of its files.
int finish(Host& host, int status) {
  const ConsoleErrors errors = host.console_errors();
  if (errors.out != 0) {
    host.err(std::string("orvane: write error on standard output: ") + std::strerror(errors.out) +
             "\n");
  }
  if (errors.out != 0 || errors.err != 0) return status == kExitDone ? kExitFailure : status;
  return status;
}

namespace {

const char* signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

// Each step before the mode either lets the run go on (nullopt) or ends
// it with an exit status, its cause told: the one way the driver's steps
// end a run.
using Ending = std::optional<int>;

// The drive map an emulator's configuration gives, when one is named.
Status read_drive_map(Host& host, const CommandLine& line, DriveMap& drives) {
  // "~" and the default files are those of the account the emulator runs
  // as: the owner of the file given, else the account the run works as.
  if (line.dosbox) {
    return read_dosbox_drives(host, *line.dosbox, emulator_home(host, *line.dosbox), drives);
  }
  if (line.dosemu) {
    return read_dosemu_drives(host, *line.dosemu, emulator_home(host, *line.dosemu), drives);
  }
  return Status::ok();
}

// Why the map refuses the run, before it reads the board: Belmarq's
// directory on no drive of it, or the journal on a drive (with `mounts`,
// also a drive's directory mounted where it lies). nullopt when neither.
std::optional<std::string> refusal_of_the_map(Host& host, HostPaths& paths, const CommandLine& line,
                                              const std::string& journal, bool mounts = true) {
  // Belmarq runs inside the emulator: a directory on no drive of the map
  // means a map that is not the board's.
  if (reads_board(line) && !paths.dos_path_of_current_dir()) {
    return paths.any_drive()
               ? "orvane: Belmarq's directory " + host.shown(host.current_dir()) +
                     " is on no drive of the map; check --drives\n"
               : "orvane: no drive is mapped, so Belmarq's directory " +
                     host.shown(host.current_dir()) +
                     " is on none; set ORVANE_DRIVE_<LETTER> to each drive's host directory "
                     "(ORVANE_DRIVE_C=/srv/dos/c), or give --dosbox or --dosemu to read the "
                     "emulator's own map\n";
  }
  // What an undo trusts cannot lie where DOS programs write; --history
  // only shows, and so may read an old journal from a drive.
  if (journal.empty() || rules_of(line.mode).journal_on_drive) return std::nullopt;
  // A bind mount shows a drive's directory at a second place.
  std::optional<char> drive = paths.drive_of(journal);
  if (!drive && mounts) {
    MountTable table;
    if (Status s = read_mount_table(host, table); !s.is_ok()) {
      host.warn("orvane: " + s.message() +
                "; a drive's directory mounted at a second place is not looked for\n");
    }
    drive = paths.drive_shown_at(journal, table);
  }
  if (!drive) return std::nullopt;
  return "orvane: the journal " + host.shown(journal) + " lies on drive " + std::string(1, *drive) +
         ":, where DOS programs can rewrite it; give --journal=FILE outside the drives\n";
}

// What the command line asks before anything is read, and its faults: the
// exit status when the run ends there.
Ending check_command_line(Host& host, const CommandLine& line) {
  if (!line.error.empty()) {
    host.err("orvane: " + host.shown(line.error) + "\nTry 'orvane --help' for more information.\n");
    return kExitUsage;
  }
  if (line.help || line.version) {
    host.out(line.help ? kUsage : kVersionText);
    return kExitDone;
  }
  // -C: as if started there, before anything else is read.
  if (line.directory) {
    if (line.directory->empty()) {
      host.err("orvane: -C needs a directory: the name given is empty\n");
      return kExitUsage;
    }
    if (int error = host.change_dir(*line.directory)) {
      host.err("orvane: cannot enter " + host.shown(*line.directory) + ": " + std::strerror(error) +
               "\n");
      return kExitFailure;
    }
  }
  const ModeRules& rules = rules_of(line.mode);
  if (line.modes.size() > 1) {
    host.err(std::string("orvane: ") + rules_of(line.modes[0]).option + " and " +
             rules_of(line.modes[1]).option + " cannot go together: give one of them\n");
    return kExitUsage;
  }
  if (rules.reads_journal && line.no_journal) {
    host.err(std::string("orvane: ") + rules.option +
             " reads the journal: it cannot go with --no-journal\n");
    return kExitUsage;
  }
  if (line.journal && line.journal->empty()) {
    host.err("orvane: --journal needs a file; --no-journal runs without one\n");
    return kExitUsage;
  }
  if (!line.has_path && rules.needs_dat) host.err(kUsageHint);
  for (const std::string& extra : line.extra)
    host.warn("orvane: extra argument '" + host.shown(extra) + "' ignored\n");
  return std::nullopt;
}

// The journal's host path (empty for none) into `journal`, and its default
// place into `place`, made before the switch of account: under root's
// state directory only root can make the board's. A why when the run ends
// there.
std::optional<std::string> journal_of_run(Host& host, const CommandLine& line,
                                          const RunAccount& account,
                                          std::optional<JournalPlace>& place,
                                          std::string& journal) {
  if (line.journal) {
    journal = *line.journal;
    return std::nullopt;
  }
  if (line.no_journal || !rules_of(line.mode).on_a_board) return std::nullopt;
  std::string why;
  place = default_journal_place(host, host.current_dir(), why);
  if (!place) return why;
  journal = place->path;
  // A journal the account kept of the board before root's place stood is
  // named on every run, so that its runs are never silently dropped.
  if (std::optional<std::string> second =
          second_journal(host, *place, host.current_dir(), account.works_as)) {
    host.warn("orvane: " + host.shown(*second) +
              " is a second journal of this board, of runs before its journal was " +
              host.shown(journal) +
              ": its runs are not in this one's --history, --undo or re-apply; give them "
              "--journal=" +
              host.shown(*second) + " (and move it away once they are of no more use)\n");
  }
  if (!writes(line)) return std::nullopt;
  // A map of the environment's alone is known already: a run it refuses
  // makes no directory for a journal it will not write.
  if (!line.dosbox && !line.dosemu) {
    HostPaths env_map(host);
    if (std::optional<std::string> refused =
            refusal_of_the_map(host, env_map, line, journal, false)) {
      return refused;
    }
  }
  return make_journal_place(host, *place, account.works_as);
}

// The journal of earlier runs in Belmarq's directory, where DOS programs can
// rewrite it, named once: a run that may write gives the journal its
// place now, empty, so that the next run finds it there. Should that fail,
// the run's own journal write tells why, and the next run names it again.
void name_the_old_journal(Host& host, const CommandLine& line,
                          const std::optional<JournalPlace>& place) {
  if (!place || !host.exists(kOldJournalName) || host.exists(place->path)) return;
  host.warn("orvane: " + host.shown(kOldJournalName) +
            " here is the journal of earlier runs, "
            "where DOS programs can rewrite it: it is no longer read or written; the journal "
            "is now " +
            host.shown(place->path) + " (--history --journal=" + host.shown(kOldJournalName) +
            " shows the old one)\n");
  if (writes(line)) static_cast<void>(host.open_append(place->path, kJournalMode));
}

// One run at a time on a Belmarq directory: two would apply the same
// changes in two orders. The lock is the directory's own, which no DOS
// program takes, whatever path names it. A mode that writes nothing needs
// no turn. The exit status when the run ends there.
Ending take_turn(Host& host, const CommandLine& line, LockResult& lock) {
  if (!writes(line)) return std::nullopt;
  lock = host.lock_directory(".");
  if (lock.lock) return std::nullopt;
  const std::string here = host.shown(host.current_dir());
  if (lock.busy()) {
    // Not a failure: the timer's next run goes on where this one would
    // have, and a quiet one says nothing of it.
    if (!line.quiet) host.note("orvane: another run is working on " + here + "\n");
    return kExitBusy;
  }
  host.err("orvane: " + here + " cannot be locked: " + std::strerror(lock.error) + "\n");
  return kExitFailure;
}

// The exit status of a run that ended with `status`, once it is told.
int exit_of_run(Host& host, const Status& status, const RunResult& result) {
  // An undo or a reapply asked to stop ends at the batch it was planning.
  if (!result.stopped_with.empty()) {
    host.flush();
    host.err(std::string("orvane: stopped by ") + signal_name(host.stop_signal()) +
             result.stopped_with + "\n");
    finish(host, kExitFailure);
    return kExitSignalBase + host.stop_signal();
  }
  if (const int signal = result.changes.stop_signal()) {
    host.flush();
    host.err(std::string("orvane: stopped by ") + signal_name(signal) + "; " +
             std::to_string(result.changes.left_pending) +
             " change(s) left pending for the next run\n");
    finish(host, kExitFailure);
    return kExitSignalBase + signal;
  }
  if (!status.is_ok() || result.changes.stopped_early()) {
    return finish(host, kExitFailure);
  }
  return finish(host, result.findings == 0 ? kExitDone : kExitFindings);
}

// A step's refusal, `why` (for standard error), as its ending.
Ending ended_by(Host& host, const std::optional<std::string>& why) {
  if (!why) return std::nullopt;
  host.err(*why);
  return kExitFailure;
}

// The account, the journal's place and the switch to the account.
Ending take_account(Host& host, const CommandLine& line, RunAccount& account,
                    std::optional<JournalPlace>& place, std::string& journal) {
  std::optional<std::string> why = choose_account(host, line.user, account);
  if (!why) why = journal_of_run(host, line, account, place, journal);
  if (!why) why = switch_account(host, account);
  return ended_by(host, why);
}

// The drive map an emulator's configuration gives, its notes told.
Ending take_drive_map(Host& host, const CommandLine& line, DriveMap& drives) {
  if (Status s = read_drive_map(host, line, drives); !s.is_ok()) {
    host.out(s.message());
    return kExitFailure;
  }
  for (const std::string& note : drives.notes)
    host.note("orvane: " + host.shown(note) + "\n");
  return std::nullopt;
}

int run_command_line(const CommandLine& line, Host& host, const BatchLimits& limits) {
  if (Ending exit = check_command_line(host, line)) return finish(host, *exit);
  RunAccount account;
  std::optional<JournalPlace> place;
  std::string journal;
  if (Ending exit = take_account(host, line, account, place, journal)) {
    return finish(host, *exit);
  }
  DriveMap drives;
  if (Ending exit = take_drive_map(host, line, drives)) return finish(host, *exit);
  std::map<char, std::string> dirs;
  for (const auto& [letter, source] : drives.drives)
    dirs[letter] = source.dir;
  // With --format=json the console's lines are caught for the one object
  // the mode prints at its end.
  CapturedOut captured(host, kMaxJsonLines);
  HostWrapper captured_host(host, host, captured);
  Host& console = line.json ? static_cast<Host&>(captured_host) : host;
  nlohmann::json report;
  HostPaths paths(console);
  paths.set_drives(std::move(dirs));
  paths.set_account(account.name);
  RunResult result;
  result.keeps_root = account.keeps_root;
  if (line.json) result.json = &report;
  ModeRun mode{line, journal, paths, drives, limits, result};
  if (!rules_of(line.mode).on_a_board) {
    const bool done = run(mode).is_ok();
    if (line.json) print_json(host, report);
    return finish(host, done ? kExitDone : kExitFailure);
  }
  if (Ending exit = ended_by(host, refusal_of_the_map(host, paths, line, journal))) {
    return finish(host, *exit);
  }
  name_the_old_journal(host, line, place);
  LockResult lock;
  if (Ending exit = take_turn(host, line, lock)) return finish(host, *exit);
  Status status = run(mode);
  if (!status.is_ok()) console.out(status.message());
  if (line.json) print_report(host, line, result, status, captured);
  return exit_of_run(host, status, result);
}

}  // namespace

int run_main(int argc, const char* const* argv, Host& host, const BatchLimits& limits) {
  try {
    // The command line, parsed once; with --board=NAME once more, the
    // board's settings before what the command line says.
    const CommandLine given = parse_command_line(argc, argv);
    BoardSettings settings;
    std::optional<std::string> unread;
    std::optional<CommandLine> with_settings;
    if (given.board && given.error.empty()) {
      unread = read_board_settings(host, *given.board, settings);
      if (!unread) {
        std::vector<std::string> args(argv, argv + argc);
        args.insert(args.begin() + 1, settings.options.begin(), settings.options.end());
        if (!given.directory && !settings.belmarq.empty()) {
          args.insert(args.begin() + 1, "--directory=" + settings.belmarq);
        }
        if (!given.has_path && !settings.dat.empty()) {
          args.push_back("--");
          args.push_back(settings.dat);
        }
        std::vector<const char*> argv_now;
        for (const std::string& a : args)
          argv_now.push_back(a.c_str());
        argv_now.push_back(nullptr);
        with_settings = parse_command_line(static_cast<int>(args.size()), argv_now.data());
      }
    }
    const CommandLine& line = with_settings ? *with_settings : given;
    // With --format=json, one object on every exit, the settings' own
    // options among what may ask for it.
    std::optional<JsonOnExit> json;
    if (given.json || line.json) json.emplace(host);
    HostWrapper json_host(host, host, json ? static_cast<HostConsole&>(*json) : host);
    Host& outer = json ? static_cast<Host&>(json_host) : host;
    if (unread) {
      outer.err(*unread);
      if (json) json->print(host, kExitFailure, true);
      return finish(host, kExitFailure);
    }
    SettingsEnv drives_env(outer, settings.drives);
    HostWrapper with_drives(outer, drives_env, outer);
    Host& runs_on = settings.drives.empty() ? outer : static_cast<Host&>(with_drives);
    int status = kExitFailure;
    try {
      status = run_command_line(line, runs_on, limits);
    } catch (const std::bad_alloc&) {
      runs_on.err("orvane: out of memory\n");
    }
    if (!json) return status;
    json->print(host, status, status != kExitDone && status != kExitFindings);
    return finish(host, status);
  } catch (const std::bad_alloc&) {
    host.err("orvane: out of memory\n");
    return kExitFailure;
  }
}

}  // namespace orvane
