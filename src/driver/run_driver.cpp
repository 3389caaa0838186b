#include "driver/run_driver.h"

#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/check.h"
#include "commands/history.h"
#include "commands/undo.h"
#include "config/board_config.h"
#include "config/emulator_drives.h"
#include "driver/account.h"
#include "run/change_list.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "0"
#endif

namespace orvane {
namespace {

constexpr const char* kBanner =
    "\nOrvane (v1.0) *  A utility for Belmarq (Version 3 Series)\n"
    "Applies the user changes Belmarq keeps pending to the board's USERS and USERS.INF files.\n"
    "\n";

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
    "                 run would do with each pending change; exit status 1\n"
    "                 when something is wrong\n"
    "      --journal=FILE  keep the journal of every field written in FILE\n"
    "                 (default ORVANE.LOG in the current directory)\n"
    "      --no-journal  run without a journal: what is written cannot be undone\n"
    "      --history  list the runs in the journal; PCBOARD.DAT may be left out\n"
    "      --undo[=RUN]  put back what the last run not yet undone (or RUN)\n"
    "                 wrote, field by field, where nothing changed it since;\n"
    "                 BEL.USE is left as it is; with -n, only tell\n"
    "  -C, --directory=DIR  work as if started in DIR, Belmarq's directory\n"
    "      --dosbox[=FILE]  take the drive map from a DOSBox configuration (the\n"
    "                 MOUNT commands of its [autoexec]); without FILE, the first\n"
    "                 of ./dosbox.conf and each DOSBox's own in your home\n"
    "      --dosemu[=DIR]  take the drive map from a dosemu2 set-up (default\n"
    "                 ~/.dosemu): C: is DIR/drive_c, LREDIR lines add more\n"
    "      --drives   print the drive map and exit; status 1 when a directory\n"
    "                 is missing\n"
    "  -q, --quiet    print nothing when no change was pending, and no banner\n"
    "                 when some were; failures and notes are never quiet\n"
    "      --no-pause  do not wait 2 seconds after each change left pending;\n"
    "                 a run waits so only when its output is a terminal, and\n"
    "                 a dry run never does\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "One run at a time works on a Belmarq directory: a second one exits with\n"
    "status 1 and touches nothing. A dry run does not wait its turn.\n"
    "\n"
    "Each DOS drive the board's paths name is a host directory given by\n"
    "ORVANE_DRIVE_<LETTER>, for example ORVANE_DRIVE_C=/srv/dos/c, or by the\n"
    "emulator's configuration (--dosbox, --dosemu); the variable wins.\n"
    "\n"
    "Exit status: 0 when the run reached its summary (changes not found stay\n"
    "pending for the next run), 1 when a failure ended it, 2 when the command\n"
    "line was not understood. See orvane(1).\n";

constexpr const char* kUsageHint = "Usage: orvane [OPTION]... PCBOARD.DAT (try 'orvane --help')\n";

struct CommandLine {
  bool help = false;
  bool version = false;
  bool dry_run = false;
  bool check = false;
  std::optional<std::string> user;  // --user
  bool allow_sysop_level = false;
  std::optional<std::string> journal;  // --journal
  bool no_journal = false;
  bool history = false;
  bool undo = false;
  std::optional<std::string> undo_run;  // --undo=RUN
  bool quiet = false;
  bool no_pause = false;
  std::optional<std::string> directory;  // -C
  std::optional<std::string> dosbox;     // --dosbox[=FILE]; "" for the default
  std::optional<std::string> dosemu;     // --dosemu[=DIR]; "" for the default
  bool drives = false;                   // --drives
  std::string unknown;                   // the first option not understood
  bool has_path = false;
  std::string path;
  std::vector<std::string> extra;  // operands after the path, ignored
};

// Options before or after the path, combined (-nV) and abbreviated (--dry);
// "--" ends them.
CommandLine parse_command_line(int argc, const char* const* argv) {
  static const struct option kOptions[] = {
      {"dry-run", no_argument, nullptr, 'n'},
      {"user", required_argument, nullptr, 'u'},
      {"allow-sysop-level", no_argument, nullptr, 'S'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"check", no_argument, nullptr, 'c'},
      {"journal", required_argument, nullptr, 'j'},
      {"no-journal", no_argument, nullptr, 'J'},
      {"history", no_argument, nullptr, 'H'},
      {"undo", optional_argument, nullptr, 'U'},
      {"quiet", no_argument, nullptr, 'q'},
      {"no-pause", no_argument, nullptr, 'P'},
      {"directory", required_argument, nullptr, 'C'},
      {"dosbox", optional_argument, nullptr, 'X'},
      {"dosemu", optional_argument, nullptr, 'E'},
      {"drives", no_argument, nullptr, 'D'},
      {nullptr, 0, nullptr, 0},
  };
  // getopt_long reorders its vector: it gets a copy.
  std::vector<std::string> storage(argv, argv + argc);
  std::vector<char*> args;
  for (std::string& arg : storage)
    args.push_back(arg.data());
  args.push_back(nullptr);

  CommandLine line;
  opterr = 0;  // its messages are ours to word
  optind = 0;  // a fresh parse, also when a process parses twice
  for (;;) {
    const int c = ::getopt_long(argc, args.data(), "nhVqC:", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'n':
        line.dry_run = true;
        break;
      case 'h':
        line.help = true;
        break;
      case 'V':
        line.version = true;
        break;
      case 'u':
        line.user = optarg;
        break;
      case 'S':
        line.allow_sysop_level = true;
        break;
      case 'c':
        line.check = true;
        break;
      case 'j':
        line.journal = optarg;
        break;
      case 'J':
        line.no_journal = true;
        break;
      case 'H':
        line.history = true;
        break;
      case 'U':
        line.undo = true;
        if (optarg) line.undo_run = optarg;
        break;
      case 'q':
        line.quiet = true;
        break;
      case 'P':
        line.no_pause = true;
        break;
      case 'C':
        line.directory = optarg;
        break;
      case 'X':
        line.dosbox = optarg ? optarg : "";
        break;
      case 'E':
        line.dosemu = optarg ? optarg : "";
        break;
      case 'D':
        line.drives = true;
        break;
      default:
        if (line.unknown.empty()) {
          const std::string_view last = optind > 0 ? args[optind - 1] : "";
          line.unknown = last.rfind("--", 0) == 0 || optopt == 0
                             ? std::string(last.substr(0, last.find('=')))
                             : std::string("-") + static_cast<char>(optopt);
        }
        break;
    }
  }
  for (int i = optind; i < argc; ++i) {
    if (!line.has_path) {
      line.has_path = true;
      line.path = args[i];
    } else {
      line.extra.push_back(args[i]);
    }
  }
  return line;
}

Status run(RunState& state) {
  Host& host = state.host();
  if (state.history && !state.has_path)
    return show_history(state.paths, state.journal_path, nullptr);
  if (Status s = load_board_paths(state.paths, state.argument_path, state.board_paths);
      !s.is_ok()) {
    return s;
  }
  if (state.history) return show_history(state.paths, state.journal_path, &state.board_paths);
  if (state.undo) {
    UndoRun undo{state.paths,         state.board_paths, state.journal_path,     state.undo_run,
                 state.argument_path, state.dry_run,     state.allow_sysop_level};
    return undo_run(undo);
  }
  if (state.check) {
    CheckResult result;
    if (Status s = check_board(state.paths, state.board_paths, state.allow_sysop_level, result);
        !s.is_ok()) {
      return s;
    }
    state.findings = result.findings;
    return Status::ok();
  }
  // A quiet run tells nothing until there is something to tell.
  if (!state.quiet) host.out(kBanner);
  if (Status s = check_user_files(state); !s.is_ok()) return s;
  ChangeRun changes{state.paths, state.board_paths, state.dry_run, state.limits};
  changes.allow_sysop_level = state.allow_sysop_level;
  changes.pause = state.pause;
  changes.journal_path = state.journal_path;
  changes.dat_argument = state.argument_path;
  Status walked = process_change_list(changes, state.changes);
  const ChangeSummary& summary = state.changes;
  if (!walked.is_ok() || summary.stop_signal != 0) return walked;

  if (summary.pending_met) {
    host.out("\nFinished!, All Files Corrected.\n\n");
  } else {
    if (!state.quiet) host.out("Finished!  < No Records To Change>\n");
  }
  if (summary.left_pending > 0) {
    host.out(std::to_string(summary.left_pending) + " change(s) left pending for the next run.\n");
  }
  if (state.dry_run && (!state.quiet || summary.pending_met)) {
    host.out("Dry run: nothing was written.\n");
  }
  return Status::ok();
}

}  // namespace

Status check_user_files(RunState& state) {
  if (!state.paths.exists(state.board_paths.users_path)) {
    return Status::failure("Unable to open USERS File!, Exiting Orvane...");
  }
  if (!state.paths.exists(state.board_paths.users_inf_path)) {
    return Status::failure("Unable to open USERS.INF File!, Exiting Orvane...");
  }
  return Status::ok();
}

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

// The drive map an emulator's configuration gives, when one is named.
Status read_drive_map(Host& host, const CommandLine& line, DriveMap& drives) {
  if (line.dosbox) return read_dosbox_drives(host, *line.dosbox, drives);
  if (line.dosemu) return read_dosemu_drives(host, *line.dosemu, drives);
  return Status::ok();
}

// --drives: each letter mapped, its directory, where that came from and
// whether it exists. Exit status 0 when every one exists.
int tell_drives(Host& host, const DriveMap& drives) {
  std::string text;
  bool all_there = true;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("ORVANE_DRIVE_") + letter;
    std::optional<std::string> dir = host.env(variable);
    std::string origin = variable;
    if (!dir || dir->empty()) {
      const auto found = drives.drives.find(letter);
      if (found == drives.drives.end()) continue;
      dir = found->second.dir;
      origin = found->second.origin;
    }
    const bool there = host.exists(*dir);
    all_there = all_there && there;
    text += std::string(1, letter) + ":  " + host.shown(*dir) + "  (" + host.shown(origin) + ")  " +
            (there ? "exists" : "missing") + "\n";
  }
  if (text.empty()) {
    host.out(
        "No drive is mapped: set ORVANE_DRIVE_<LETTER>, or name the emulator's configuration "
        "with --dosbox or --dosemu.\n");
    return kExitFailure;
  }
  host.out(text);
  return all_there ? kExitDone : kExitFailure;
}

int run_command_line(int argc, const char* const* argv, Host& host, const BatchLimits& limits) {
  CommandLine line = parse_command_line(argc, argv);
  if (!line.unknown.empty()) {
    host.err("orvane: unknown option '" + host.shown(line.unknown) + "'\n");
    host.err(kUsage);
    return finish(host, kExitUsage);
  }
  if (line.help || line.version) {
    host.out(line.help ? kUsage : "orvane " ORVANE_VERSION "\n");
    return finish(host, kExitDone);
  }

  // -C: as if started there, before anything else is read.
  if (line.directory) {
    if (int error = host.change_dir(*line.directory)) {
      host.err("orvane: cannot enter " + host.shown(*line.directory) + ": " + std::strerror(error) +
               "\n");
      return finish(host, kExitFailure);
    }
  }
  RunState state(host);
  state.argument_path = line.path;
  state.quiet = line.quiet;
  state.pause = !line.no_pause;
  state.dry_run = line.dry_run;
  state.check = line.check;
  state.allow_sysop_level = line.allow_sysop_level;
  state.limits = limits;
  state.has_path = line.has_path;
  state.history = line.history;
  state.undo = line.undo;
  state.undo_run = line.undo_run;
  if (line.journal) state.journal_path = *line.journal;
  if (line.no_journal) state.journal_path.clear();
  if ((line.history || line.undo) && state.journal_path.empty()) {
    host.err(std::string("orvane: ") + (line.history ? "--history" : "--undo") +
             " reads the journal: it cannot go with --no-journal\n");
    return finish(host, kExitUsage);
  }
  if (line.journal && line.journal->empty()) {
    host.err("orvane: --journal needs a file; --no-journal runs without one\n");
    return finish(host, kExitUsage);
  }
  if (!line.has_path && !line.history && !line.drives) host.err(kUsageHint);
  for (const std::string& extra : line.extra)
    host.err("orvane: extra argument '" + host.shown(extra) + "' ignored\n");
  if (std::optional<std::string> why = switch_account(host, line.user)) {
    host.err(*why);
    return finish(host, kExitFailure);
  }
  DriveMap drives;
  if (Status s = read_drive_map(host, line, drives); !s.is_ok()) {
    host.out(s.message());
    return finish(host, kExitFailure);
  }
  for (const std::string& note : drives.notes)
    host.err("orvane: " + host.shown(note) + "\n");
  std::map<char, std::string> dirs;
  for (const auto& [letter, source] : drives.drives)
    dirs[letter] = source.dir;
  state.paths.set_drives(std::move(dirs));
  if (line.drives) return finish(host, tell_drives(host, drives));
  // One run at a time on a Belmarq directory: two would apply the same
  // changes in two orders. The lock is the directory's own, which no DOS
  // program takes, whatever path names it. A dry run writes nothing and
  // needs no turn.
  LockResult lock;
  if (!state.dry_run && !state.check && !state.history) {
    lock = host.lock_directory(".");
    if (!lock.lock) {
      const std::string here = host.shown(host.current_dir());
      host.err(lock.error == EWOULDBLOCK
                   ? "orvane: another run is working on " + here + "\n"
                   : "orvane: " + here + " cannot be locked: " + std::strerror(lock.error) + "\n");
      return finish(host, kExitFailure);
    }
  }
  Status status = run(state);
  if (!status.is_ok()) host.out(status.message());
  if (state.changes.stop_signal != 0) {
    host.flush();
    host.err(std::string("orvane: stopped by ") + signal_name(state.changes.stop_signal) + "; " +
             std::to_string(state.changes.left_pending) +
             " change(s) left pending for the next run\n");
    finish(host, kExitFailure);
    return kExitSignalBase + state.changes.stop_signal;
  }
  const bool clean = status.is_ok() && state.changes.stopped_early.empty() && state.findings == 0;
  return finish(host, clean ? kExitDone : kExitFailure);
}

}  // namespace

int run_main(int argc, const char* const* argv, Host& host, const BatchLimits& limits) {
  try {
    return run_command_line(argc, argv, host, limits);
  } catch (const std::bad_alloc&) {
    host.err("orvane: out of memory\n");
    return kExitFailure;
  }
}

}  // namespace orvane
