#include "journal/journal_place.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/fnv_hash.h"

namespace orvane {
namespace {

// The longest name a directory entry takes.
constexpr std::size_t kMaxEntryName = 255;
// What a name too long keeps of its start, before its hash.
constexpr std::size_t kKeptOfLongName = 200;

bool kept_as_is(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '_' || c == '.';
}

// An absolute directory named in the environment; nullopt when unset,
// empty or relative (which the base-directory rules say to ignore).
std::optional<std::string> absolute_env(Host& host, const char* name) {
  std::optional<std::string> value = host.env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  // systemd lists one directory for each StateDirectory= entry.
  if (const std::size_t colon = value->find(':'); colon != std::string::npos) {
    value->resize(colon);
  }
  return value;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string why_not_made(Host& host, const std::string& dir, int error) {
  return "orvane: cannot make the journal's directory " + host.shown(dir) + ": " +
         std::strerror(error) + "\n";
}

}  // namespace

std::string escaped_path_name(std::string_view path) {
  while (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  if (path.empty()) return "-";
  std::string name;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      name += '-';
    } else if (kept_as_is(c) && !(c == '.' && i == 0)) {
      name += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      name += hex;
    }
  }
  if (name.size() <= kMaxEntryName) return name;
  Fnv1a64 hash;
  hash.add(path);
  char tail[18];
  std::snprintf(tail, sizeof tail, "-%016llx", static_cast<unsigned long long>(hash.value()));
  return name.substr(0, kKeptOfLongName) + tail;
}

namespace {

// The state directory of the account `uid`, every board's: its
// $XDG_STATE_HOME/orvane when the run is that account, else
// ~/.local/state/orvane. nullopt when it has no home.
std::optional<std::string> account_state_dir(Host& host, std::uint32_t uid) {
  std::optional<std::string> base;
  if (uid == host.effective_uid()) base = absolute_env(host, "XDG_STATE_HOME");
  if (!base) {
    std::optional<std::string> home;
    if (uid == host.effective_uid()) home = absolute_env(host, "HOME");
    if (!home) home = host.home_of(uid);
    if (!home || home->empty() || (*home)[0] != '/') return std::nullopt;
    base = without_trailing_slashes(*home) + "/.local/state";
  }
  return without_trailing_slashes(*base) + "/orvane";
}

JournalPlace place_in(const std::string& state_dir, const std::string& real, bool system,
                      bool in_roots = false) {
  JournalPlace place;
  place.system = system;
  place.in_roots = in_roots;
  place.state_dir = without_trailing_slashes(state_dir);
  place.board_dir = (place.state_dir == "/" ? "" : place.state_dir) + "/" + escaped_path_name(real);
  place.path = place.board_dir + "/" + kJournalFileName;
  return place;
}

}  // namespace

std::optional<JournalPlace> default_journal_place(Host& host, const std::string& belmarq,
                                                  std::string& why, const std::string& system_dir) {
  const bool root = host.effective_uid() == 0;
  const std::string real = host.real_path(belmarq).value_or(belmarq);
  // systemd's StateDirectory= names it for a unit's run, as root or with
  // User=; otherwise root's is /var/lib/orvane, and an account's too once
  // it stands (the package made it, or a run as root): a board has one
  // journal, whoever runs first. Only without it is an account's its own.
  if (std::optional<std::string> state = absolute_env(host, "STATE_DIRECTORY")) {
    return place_in(*state, real, root);
  }
  if (root || host.exists(system_dir)) return place_in(system_dir, real, root, !root);
  std::optional<std::string> own = account_state_dir(host, host.effective_uid());
  if (!own) {
    why =
        "orvane: the account has no home directory, so the journal has no place; give "
        "--journal=FILE\n";
    return std::nullopt;
  }
  return place_in(*own, real, false);
}

std::optional<std::string> second_journal(Host& host, const JournalPlace& place,
                                          const std::string& belmarq, const Account& owner) {
  const std::optional<std::string> own = account_state_dir(host, owner.uid);
  if (!own) return std::nullopt;
  const JournalPlace second = place_in(*own, host.real_path(belmarq).value_or(belmarq), false);
  if (second.path == place.path || !host.exists(second.path)) return std::nullopt;
  return second.path;
}

std::optional<std::string> make_journal_place(Host& host, const JournalPlace& place,
                                              const Account& owner) {
  // In root's state directory only root makes the board's: an account's
  // run is told how to have it made, and never starts a journal of its
  // own beside the timer's.
  if (place.in_roots && !host.exists(place.board_dir)) {
    const std::string name = host.user_name(owner.uid).value_or(std::to_string(owner.uid));
    return "orvane: this board's journal belongs in " + host.shown(place.board_dir) +
           ", which only root can make: make it for " + host.shown(name) +
           " (sudo install -d -m 0700 -o " + host.shown(name) + " " + host.shown(place.board_dir) +
           "), or run orvane on the board once as root\n";
  }
  // The directories missing on the way to the board's, made from the top
  // down; an earlier run most often made them all.
  std::vector<std::string> dirs;
  for (std::string dir = place.board_dir; !dir.empty() && dir != "/" && !host.exists(dir);) {
    dirs.insert(dirs.begin(), dir);
    const std::size_t slash = dir.find_last_of('/');
    dir = slash == 0 || slash == std::string::npos ? "" : dir.substr(0, slash);
  }
  for (const std::string& dir : dirs) {
    const bool board = dir == place.board_dir;
    // Root makes the directories above the board's its own, readable by
    // all, and only the board's the account's.
    const unsigned mode = place.system && !board ? kSystemStateDirMode : kStateDirMode;
    std::optional<Account> made_for;
    if (place.system && board) made_for = owner;
    const int error = host.make_dir(dir, mode, made_for);
    if (error != 0 && error_code(error) != ErrorCode::kExists)
      return why_not_made(host, dir, error);
  }
  // A directory a run as root made but could not give to the account (an
  // earlier version, without the right to): empty, root's, closed. It is
  // made again for the account.
  if (std::optional<PathMode> left = host.mode_of(place.board_dir);
      place.system && owner.uid != 0 && dirs.empty() && left && S_ISDIR(left->mode) &&
      left->uid == 0 && (left->mode & 07777) == kStateDirMode) {
    const std::optional<std::vector<std::string>> names = host.list_dir(place.board_dir);
    if (names && names->empty() && host.remove_dir(place.board_dir) == 0) {
      const int error = host.make_dir(place.board_dir, kStateDirMode, owner);
      if (error != 0) return why_not_made(host, place.board_dir, error);
    }
  }
  // A directory already there is used only as the run would have made it.
  const std::optional<PathMode> mode = host.mode_of(place.board_dir);
  if (!mode || !S_ISDIR(mode->mode)) {
    return "orvane: the journal's directory " + host.shown(place.board_dir) +
           " is not a directory; move it away\n";
  }
  if (mode->uid != owner.uid || (mode->mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "orvane: the journal's directory " + host.shown(place.board_dir) + " (owner uid " +
           std::to_string(mode->uid) + ") is not the run's alone; the run works as uid " +
           std::to_string(owner.uid) + " and keeps its journal only where nobody else can write\n";
  }
  // Whoever may write a directory above it may move the board's away.
  for (std::string dir = place.board_dir; dir.size() > place.state_dir.size();) {
    dir.resize(std::max<std::size_t>(dir.find_last_of('/'), 1));
    const std::optional<PathMode> above = host.mode_of(dir);
    if (!above || !S_ISDIR(above->mode) || (above->uid != 0 && above->uid != owner.uid) ||
        (above->mode & (S_IWGRP | S_IWOTH)) != 0) {
      return "orvane: the journal " + host.shown(place.path) + " lies in " + host.shown(dir) +
             " (owner uid " + std::to_string(above ? above->uid : 0) + ", mode " +
             permission_text(above ? above->mode : 0) +
             "), which another account may change; the run works as uid " +
             std::to_string(owner.uid) +
             " and keeps its journal only where nobody else can write\n";
    }
  }
  return std::nullopt;
}

}  // namespace orvane
