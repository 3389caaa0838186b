/*
 * Turns the arguments into a CommandLine with getopt_long, whose own messages are switched off and
 * worded here instead. A wrong option does not end the parse: the first error is kept in the
 * result and the later options are still read. Nothing is refused here, not even two modes at
 * once, so the caller has to look at `error` and `modes` before it acts. getopt keeps its place in
 * global variables, so two threads must not parse at the same time.
 */
#include "driver/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace orvane {

namespace {

// What getopt says of the option `text` it stopped at (`c`, `optopt` as it
// left them), in its own words, for the long options `options`.
std::string option_error(int c, int optopt, std::string_view text, const struct option* options) {
  // "--user=x" is looked up and shown as "--user".
  const std::string name(text.substr(0, text.find('=')));
  if (name.rfind("--", 0) != 0) {
    const std::string letter(1, static_cast<char>(optopt));
    return c == ':' ? "option requires an argument -- '" + letter + "'"
                    : "invalid option -- '" + letter + "'";
  }
  if (c == ':') return "option '" + name + "' requires an argument";
  // For a long option getopt sets optopt when the option was known but given a value it does not
  // take, as in --quiet=1; for an unknown or ambiguous name it is 0.
  if (optopt != 0) return "option '" + name + "' doesn't allow an argument";
  std::string matches;
  int count = 0;
  for (const struct option* o = options; o->name; ++o) {
    // Tests whether the long name starts with what was typed, less its two dashes: "--dos" fits
    // dosbox and dosemu, so it is ambiguous.
    if (std::string_view(o->name).rfind(name.substr(2), 0) == 0) {
      matches += std::string(" '--") + o->name + "'";
      ++count;
    }
  }
  if (count > 1) return "option '" + name + "' is ambiguous; possibilities:" + matches;
  return "unrecognized option '" + name + "'";
}

}  // namespace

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
      {"reapply", optional_argument, nullptr, 'R'},
      {"node-dir", required_argument, nullptr, 'N'},
      {"no-reapply", no_argument, nullptr, 'A'},
      {"format", required_argument, nullptr, 'F'},
      {"board", required_argument, nullptr, 'B'},
      {nullptr, 0, nullptr, 0},
  };
  // getopt_long reorders its vector: it gets a copy.
  std::vector<std::string> storage(argv, argv + argc);
  // These point into the strings of `storage`, which must not change from here on; optarg points
  // there too, so each value is copied into `line`.
  std::vector<char*> args;
  for (std::string& arg : storage)
    args.push_back(arg.data());
  // getopt expects a null pointer after the last argument, as in main's argv.
  args.push_back(nullptr);

  CommandLine line;
  auto add_mode = [&](Mode mode) {
    // A mode given twice counts once, so "--check --check" names one mode, while "--undo --check"
    // names two.
    if (std::find(line.modes.begin(), line.modes.end(), mode) == line.modes.end()) {
      line.modes.push_back(mode);
    }
  };
  opterr = 0;  // its messages are ours to word
  optind = 0;  // a fresh parse, also when a process parses twice
  for (;;) {
    // A leading ':' tells a missing argument from an unknown option.
    const int before = std::max(optind, 1);
    const int c = ::getopt_long(argc, args.data(), ":nhVqC:", kOptions, nullptr);
    // The argument the option stood in: getopt moves on only past its last
    // letter, or past a long option.
    const char* text = optind > before ? args[optind - 1] : args[before];
    if (c == -1) break;
    // Only n, h, V, q and C are also short options; the other letters are just the table's values,
    // so "-c" is an invalid option.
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
        add_mode(Mode::kCheck);
        break;
      case 'j':
        line.journal = optarg;
        break;
      case 'J':
        line.no_journal = true;
        break;
      case 'H':
        add_mode(Mode::kHistory);
        break;
      case 'U':
        add_mode(Mode::kUndo);
        // An optional value is taken only after '=': in "--undo 5" the 5 is an operand and becomes
        // the path.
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
      // Without =FILE an empty string is stored, which tells "given bare" from "not given"
      // (nullopt).
      case 'X':
      case 'E':
        // An empty FILE is a slip, not the emulator's own places.
        if (optarg && *optarg == '\0' && line.error.empty()) {
          line.error = c == 'X' ? "--dosbox= needs a file; --dosbox alone reads DOSBox's own "
                                  "configuration"
                                : "--dosemu= needs a file; --dosemu alone reads dosemu's own "
                                  "configuration";
        }
        (c == 'X' ? line.dosbox : line.dosemu) = optarg ? optarg : "";
        break;
      case 'D':
        add_mode(Mode::kDrives);
        break;
      case 'A':
        line.no_reapply = true;
        break;
      case 'N':
        line.node_dirs.push_back(optarg);
        break;
      case 'F':
        // The words must match exactly, and the last valid one wins; a wrong one leaves `json` as
        // it was.
        if (std::string_view(optarg) == "json" || std::string_view(optarg) == "text") {
          line.json = std::string_view(optarg) == "json";
        } else if (line.error.empty()) {
          line.error = "invalid argument '" + std::string(optarg) +
                       "' for '--format'; valid arguments are 'text' and 'json'";
        }
        break;
      case 'B':
        line.board = optarg;
        break;
      case 'R':
        add_mode(Mode::kReapply);
        if (optarg) line.reapply_run = optarg;
        break;
      default:
        // Going on after an error means that a --format=json further along still takes effect.
        if (line.error.empty()) line.error = option_error(c, optopt, text, kOptions);
        break;
    }
  }
  // getopt has moved the operands behind the options, so they start at optind: "PATH -n" has
  // become "-n PATH".
  for (int i = optind; i < argc; ++i) {
    if (!line.has_path) {
      // Kept apart from `path`, so that an empty operand still counts as given.
      line.has_path = true;
      line.path = args[i];
    } else {
      line.extra.push_back(args[i]);
    }
  }
  if (!line.modes.empty()) line.mode = line.modes.front();
  return line;
}

}  // namespace orvane
