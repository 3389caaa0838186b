#include "config/board_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvane {
namespace {

constexpr const char* kOpenFailure =
    "Error in opening the PCBoard.DAT file.\n"
    "Check the command line arguments.\n"
    "Ensure the complete path is listed.\n";

// Every LF ends a line, so an empty line counts; a CR right before the LF, or
// at the end of a last line without one, is not part of the line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string_view trimmed(std::string_view line) {
  const std::size_t end = line.find_last_not_of(" \t");
  return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

constexpr std::size_t kNodeStatusLine = 41;
constexpr std::size_t kNetworkLine = 90;
constexpr std::size_t kSysopLevelLine = 8;

// Line 8 as the board reads a number: blanks and tabs before it aside, an
// optional sign and digits, anything after them ignored; nullopt unless
// that is a level from 1 to 255.
std::optional<unsigned> sysop_level(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  bool negative = false;
  if (!line.empty() && (line[0] == '+' || line[0] == '-')) {
    negative = line[0] == '-';
    line.remove_prefix(1);
  }
  const std::size_t digits = std::min(line.find_first_not_of("0123456789"), line.size());
  if (digits == 0 || negative) return std::nullopt;
  unsigned value = 0;
  for (const char c : line.substr(0, digits)) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  if (value < 1) return std::nullopt;
  return value;
}

// Tells, when the path alone does not, why PCBoard.DAT at `path` (as the
// command line gave it, `argument`) could not be opened.
void tell_why_not_opened(HostPaths& paths, const std::string& path, std::string_view argument,
                         const OpenResult& opened) {
  Host& host = paths.host();
  if (opened.denied()) {
    // Whose it is, when the host can tell.
    std::string as = "its owner, or as root, which works as the board's owner";
    if (const std::optional<std::string> at = paths.resolve(path, PathOrigin::kHost)) {
      const std::optional<Account> owner = host.owner_of(*at);
      const std::optional<std::string> name = owner ? host.user_name(owner->uid) : std::nullopt;
      if (owner && owner->uid == 0) {
        as = "root, its owner";
      } else if (name) {
        as = "its owner, " + host.shown(*name) + " (sudo -u " + host.shown(*name) +
             "), or as root, which works as the board's owner";
      }
    }
    host.err("orvane: the path is right, but this account may not open the file; run as " + as +
             "\n");
  } else if (has_drive(argument) && argument.find_first_of("\\/") == std::string_view::npos &&
             argument.size() > 2) {
    host.err("orvane: " + host.shown(argument) +
             " holds no backslash: the shell took them out; quote the path, as "
             "'C:\\PCB\\PCBoard.DAT'\n");
  }
}

// Lines 28, 29 and 180: the index files' prefix, USERS and USERS.INF.
Status read_user_file_lines(const std::vector<std::string_view>& lines, BoardPaths& out) {
  struct Wanted {
    int number;
    std::size_t max_length;
    std::string* field;
  } wanted[] = {
      {28, kMaxIndexPrefixLength, &out.index_prefix},
      {29, kMaxUserPathLength, &out.users_path},
      {180, kMaxUserPathLength, &out.users_inf_path},
  };
  for (const Wanted& w : wanted) {
    if (lines.size() < static_cast<std::size_t>(w.number)) {
      return Status::failure("PCBoard.DAT has no line " + std::to_string(w.number) +
                             ", Exiting Orvane...\n");
    }
    std::string_view line = trimmed(lines[w.number - 1]);
    if (line.size() > w.max_length) {
      return Status::failure("Line " + std::to_string(w.number) +
                             " of PCBoard.DAT is longer than " + std::to_string(w.max_length) +
                             " characters, Exiting Orvane...\n");
    }
    *w.field = std::string(line);
  }
  // Line 28 names a directory: "PCBNDX." goes inside it, never onto its last name.
  std::string& prefix = out.index_prefix;
  if (!prefix.empty() && !is_dos_separator(prefix.back()) && prefix.back() != ':') prefix += '\\';
  out.users_path = normalize_path(out.users_path);
  out.users_inf_path = normalize_path(out.users_inf_path);
  return Status::ok();
}

// Line 8, the sysop's level; fail-safe where it cannot be read: no level
// is assumed, and no change crosses an unknown line.
void read_sysop_level(HostPaths& paths, const std::vector<std::string_view>& lines,
                      BoardPaths& out) {
  const std::string_view level_line =
      lines.size() >= kSysopLevelLine ? trimmed(lines[kSysopLevelLine - 1]) : std::string_view();
  if (std::optional<unsigned> level = sysop_level(level_line)) {
    out.sysop_level = *level;
    return;
  }
  out.sysop_level = std::nullopt;
  paths.host().warn("orvane: line 8 of PCBoard.DAT (the sysop's level) is '" +
                    paths.host().shown(level_line) +
                    "', not a number from 1 to 255; every change is left pending "
                    "(--allow-sysop-level applies them)\n");
}

// Lines 90 and 41: whether the board is networked, and its node status file.
void read_network(HostPaths& paths, const std::vector<std::string_view>& lines, BoardPaths& out) {
  out.node_status_path.clear();
  // A yes/no line is read as the board reads a number: blanks around it aside.
  std::string_view network =
      lines.size() >= kNetworkLine ? trimmed(lines[kNetworkLine - 1]) : std::string_view();
  network.remove_prefix(std::min(network.find_first_not_of(" \t"), network.size()));
  out.networked = network == "-1";
  if (!out.networked) return;
  std::string name(trimmed(lines[kNodeStatusLine - 1]));
  if (name.empty()) {
    paths.host().warn(
        "orvane: PCBoard.DAT says the board is networked (line 90) but names no node status "
        "file (line 41); changes are applied as if nobody were online\n");
    return;
  }
  const std::size_t n = name.size();
  if (n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'd' && (name[n - 2] | 0x20) == 'a' &&
      (name[n - 1] | 0x20) == 't') {
    name.replace(n - 3, 3, "XXX");
  }
  out.node_status_path = normalize_path(name);
}

}  // namespace

Status load_board_paths(HostPaths& paths, std::string_view argument, BoardPaths& out,
                        Access access) {
  // A host path from the shell is used as given: cutting it to DOS lengths
  // would name another file, or none.
  std::string path = has_drive(argument) ? normalize_path(argument) : std::string(argument);
  OpenResult opened = paths.open(path, PathOrigin::kHost, access);
  if (!opened.file) {
    tell_why_not_opened(paths, path, argument, opened);
    return Status::failure(opened.code(), kOpenFailure);
  }
  const char* label = "PCBoard.DAT";
  std::uint64_t size = 0;
  if (Status s = file_size(*opened.file, label, size); !s.is_ok()) return s;
  std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(size, kMaxConfigBytes));
  if (Status s = read_exact(*opened.file, label, 0, bytes); !s.is_ok()) return s;
  opened.file.reset();

  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  text = text.substr(0, text.find('\0'));
  const std::vector<std::string_view> lines = split_lines(text);
  if (Status s = read_user_file_lines(lines, out); !s.is_ok()) return s;
  read_sysop_level(paths, lines, out);
  read_network(paths, lines, out);
  if (out.networked && out.node_status_path.empty()) return Status::ok();
  const std::size_t cut = path.find_last_of(has_drive(path) ? "\\:" : "/");
  out.caller_files = {
      {(cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + kCallerFileName,
       PathOrigin::kHost}};
  return Status::ok();
}

void add_node_dirs(BoardPaths& board, const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    const bool separated = !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
    board.caller_files.push_back(
        {normalize_path(dir + (separated ? "" : "\\") + kCallerFileName), PathOrigin::kBoard});
  }
}

}  // namespace orvane
