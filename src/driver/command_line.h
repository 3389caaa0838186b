// The command line: one mode a run, and the options that go with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// What a run is asked to do. -n is not a mode: it makes a mode that writes
// tell what it would write instead.
enum class Mode {
  kApply,    // apply the pending changes (the default)
  kCheck,    // --check: report on the board's files
  kHistory,  // --history: list the journal's runs
  kUndo,     // --undo: put a journaled run back
  kDrives,   // --drives: print the drive map
  kReapply,  // --reapply: write again what a program wrote back (the last: see modes.cpp)
};

struct CommandLine {
  Mode mode = Mode::kApply;
  std::vector<Mode> modes;  // every mode the command line named, in order
  bool help = false;
  bool version = false;
  bool dry_run = false;
  std::optional<std::string> user;  // --user
  bool allow_sysop_level = false;
  std::optional<std::string> journal;  // --journal
  bool no_journal = false;
  std::optional<std::string> undo_run;     // --undo=RUN
  std::optional<std::string> reapply_run;  // --reapply=RUN
  bool quiet = false;
  bool json = false;  // --format=json
  bool no_pause = false;
  bool no_reapply = false;               // --no-reapply
  std::optional<std::string> directory;  // -C
  std::optional<std::string> board;      // --board=NAME
  std::optional<std::string> dosbox;     // --dosbox[=FILE]; "" for the default
  std::optional<std::string> dosemu;     // --dosemu[=DIR]; "" for the default
  std::vector<std::string> node_dirs;    // --node-dir=DOSPATH, each
  // Why the first option not understood was not, as getopt words it
  // ("unrecognized option '--frob'"); empty when every one was.
  std::string error;
  bool has_path = false;
  std::string path;
  std::vector<std::string> extra;  // operands after the path, ignored
};

// Options before or after the path, combined (-nV) and abbreviated (--dry);
// "--" ends them. `modes` holds each mode named; `mode` is the first, or
// kApply when none is.
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace orvane
