/*
 * Turns a DOS or host path into a host path, and finds the entry when its name differs there by
 * case. map() cuts the path into a base and components; the spelling given is tried first, and
 * find_ignoring_case() searches directory by directory when that fails. Drive roots are looked up
 * anew at each use, while the object remembers which roots it has checked and which messages it
 * has told. The way back, from a host directory to a drive letter, goes through drive_holding(),
 * or through the mount table in drive_shown_at().
 */
#include "host/host_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/dos_path.h"

namespace orvane {
namespace {

// Folds a to z alone, whatever the locale, so bytes from 0x80 up must match exactly.
char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

std::vector<std::string> split_components(std::string_view rest) {
  std::vector<std::string> components;
  std::string piece;
  for (char c : rest) {
    if (is_dos_separator(c)) {
      if (!piece.empty()) components.push_back(std::move(piece));
      // A moved-from string has no specified content, so it is cleared before the next piece is
      // gathered.
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) components.push_back(std::move(piece));
  return components;
}

// An empty base stands for the host's root: "" and srv give /srv. A base that ends in a slash gets
// no second one.
std::string join(std::string base, std::string_view component) {
  if (base.empty() || base.back() != '/') base += '/';
  base.append(component);
  return base;
}

// Components before `from` are taken to be in `base` already. An empty base with nothing to add
// gives "/", since "" is not a path the host can look up.
std::string join_all(std::string base, const std::vector<std::string>& components,
                     std::size_t from) {
  for (std::size_t i = from; i < components.size(); ++i)
    base = join(std::move(base), components[i]);
  return base.empty() ? "/" : base;
}

// The slash after `dir` is required, so /srv/bbs2 is not inside /srv/bbs. An empty `dir`, the
// host's root, holds any path.
bool inside(const std::string& path, const std::string& dir) {
  if (dir.empty()) return true;
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

// `start`, then the components of `rest` with "." and ".." applied by name,
// as DOS applies them: ".." at the root stays at the root.
std::vector<std::string> dos_components(std::vector<std::string> start, std::string_view rest) {
  for (std::string& piece : split_components(rest)) {
    if (piece == ".") continue;
    // With PCB and MAIN in `start`, ..\GEN drops MAIN and leaves PCB and GEN.
    if (piece == "..") {
      if (!start.empty()) start.pop_back();
      continue;
    }
    start.push_back(std::move(piece));
  }
  return start;
}

}  // namespace

// The environment goes before drives_, and an empty value counts as unset. Callers must tell
// nullopt, an unmapped drive, from "", a drive at the host's root.
std::optional<std::string> HostPaths::drive_root(char letter) {
  std::optional<std::string> root = host_.env(std::string("ORVANE_DRIVE_") + letter);
  if ((!root || root->empty()) && drives_.count(letter)) root = drives_.at(letter);
  if (!root || root->empty()) return std::nullopt;
  while (!root->empty() && root->back() == '/')
    root->pop_back();  // "/" itself becomes "", the host's root
  // A relative root is read against the current directory at the time of this call.
  if (!root->empty() && (*root)[0] != '/') *root = join(host_.current_dir(), *root);
  // The insert comes first, so real_path() is asked at most once for a letter. It catches a root
  // such as /srv/.. that names "/" only once resolved.
  if (checked_roots_.insert(letter).second && (root->empty() || host_.real_path(*root) == "/")) {
    warn_once(std::string("orvane: drive ") + letter +
              ": is the host's root directory, so the board's paths can name any file of "
              "the host\n");
  }
  return root;
}

// Gives the components of `path` under `root`: /srv/c/PCB under /srv/c gives PCB. The root is
// tried as spelled and then with its links resolved, because `path` may be written either way.
// `real_depth` is set even when `path` lies elsewhere, and counts the spelled root's components if
// it cannot be resolved.
std::optional<std::vector<std::string>> HostPaths::below(const std::string& path,
                                                         const std::string& root,
                                                         std::size_t* real_depth) {
  std::vector<std::string> roots = {root};
  if (std::optional<std::string> real = host_.real_path(root.empty() ? "/" : root)) {
    roots.push_back(*real == "/" ? "" : *real);
  }
  if (real_depth) *real_depth = split_components(roots.back()).size();
  for (const std::string& r : roots) {
    if (inside(path, r)) return split_components(std::string_view(path).substr(r.size()));
  }
  return std::nullopt;
}

std::optional<HostPaths::Mapped> HostPaths::map(std::string_view path, PathOrigin origin) {
  // A NUL would end the path early wherever it is handed on as a C string.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  // This test precedes the one for the origin, so C:\PCB is a DOS path even when it comes as
  // kHost.
  if (has_drive(path)) {
    const char letter = ascii_upper(path[0]);
    std::optional<std::string> root = drive_root(letter);
    if (!root) {
      warn_once(std::string("orvane: drive ") + letter +
                ": is not mapped to a host directory; set ORVANE_DRIVE_" + letter + "\n");
      return std::nullopt;
    }
    std::string_view rest = path.substr(2);
    std::vector<std::string> start;
    // C:USERS has no separator after the drive, so it starts from the current directory if that
    // lies on C:, and from the drive's root otherwise. With the current directory at PCB/MAIN
    // under the root, it becomes PCB/MAIN/USERS.
    if (rest.empty() || !is_dos_separator(rest[0]))
      start = below(host_.current_dir(), *root).value_or(start);
    return Mapped{*root, dos_components(std::move(start), rest)};
  }

  // Here "." and ".." stay as components, so the host applies them and its symbolic links count.
  // DOS paths have them removed by name instead.
  if (origin == PathOrigin::kHost) {
    if (is_dos_separator(path[0])) return Mapped{"", split_components(path)};
    return Mapped{".", split_components(path)};
  }
  // Must come before the split, which drops empty pieces and would turn \\SERVER\X into SERVER\X
  // on the current drive.
  if (path.size() >= 2 && is_dos_separator(path[0]) && is_dos_separator(path[1])) {
    warn_once("orvane: " + host_.shown(path) +
              " is a network path, which cannot be opened here; name it by a mapped drive\n");
    return std::nullopt;
  }
  // A path without a drive takes the drive that holds the current directory. From C:\PCB, GEN\X
  // gives PCB, GEN, X, while \GEN\X clears the start and gives GEN, X.
  std::optional<Mapped> current = drive_holding(host_.current_dir(), nullptr);
  if (!current) {
    warn_once("orvane: " + host_.shown(path) +
              " has no drive, and the current directory is on no mapped drive; set "
              "ORVANE_DRIVE_<LETTER> for the drive Belmarq runs on\n");
    return std::nullopt;
  }
  if (is_dos_separator(path[0])) current->components.clear();
  current->components = dos_components(std::move(current->components), path);
  return current;
}

// Settles one component at a time, each looked up in the directory found so far. The path returned
// need not exist; nullopt means that several names matched and none exactly, which has been told.
std::optional<std::string> HostPaths::find_ignoring_case(const Mapped& mapped) {
  std::string dir = mapped.base;
  for (std::size_t i = 0; i < mapped.components.size(); ++i) {
    const std::string& component = mapped.components[i];
    std::string spelled = join(dir, component);
    // An exact name wins over others that differ by case. "." and ".." pass unchecked, as
    // list_dir() leaves them out.
    if (component == "." || component == ".." || host_.exists(spelled)) {
      dir = std::move(spelled);
      continue;
    }
    std::optional<std::vector<std::string>> names = host_.list_dir(dir.empty() ? "/" : dir);
    std::vector<std::string> matches;
    if (names) {
      for (const std::string& name : *names) {
        if (equal_ignoring_case(name, component)) matches.push_back(name);
      }
    }
    // A directory that cannot be listed also ends here. `dir` holds the spellings found so far,
    // and the components from `i` on keep the spelling given, so the caller has a path to name in
    // its message.
    if (matches.empty()) return join_all(dir, mapped.components, i);
    if (matches.size() > 1) {
      // Listing order may vary; sorting keeps the text the same, so warn_once() recognizes it.
      std::sort(matches.begin(), matches.end());
      std::string list;
      for (const std::string& name : matches)
        list += (list.empty() ? "" : ", ") + host_.shown(name);
      warn_once("orvane: " + host_.shown(dir.empty() ? std::string("/") : dir) +
                ": several entries match " + host_.shown(component) + " ignoring case (" + list +
                ") and none matches exactly\n");
      return std::nullopt;
    }
    dir = join(dir, matches[0]);
  }
  return dir.empty() ? "/" : dir;
}

// Callers must still check that the result exists, since a failed search also returns a path.
std::optional<std::string> HostPaths::resolve(std::string_view path, PathOrigin origin) {
  std::optional<Mapped> mapped = map(path, origin);
  if (!mapped) return std::nullopt;
  std::string exact = join_all(mapped->base, mapped->components, 0);
  if (host_.exists(exact)) return exact;
  return find_ignoring_case(*mapped);
}

// Returns all entries that match the last component, where resolve() would settle on one or refuse
// a clash. The directory part must still come down to a single spelling. An empty list can also
// mean that the path did not map or its directory could not be listed.
std::vector<std::string> HostPaths::resolve_every_case(std::string_view path, PathOrigin origin) {
  std::vector<std::string> found;
  std::optional<Mapped> mapped = map(path, origin);
  if (!mapped || mapped->components.empty()) return found;
  // A copy, because pop_back() destroys the component and leaves `mapped` naming the directory.
  const std::string last = mapped->components.back();
  mapped->components.pop_back();
  std::optional<std::string> dir = resolve_dir(*mapped);
  if (!dir) return found;
  std::optional<std::vector<std::string>> names = host_.list_dir(*dir);
  if (!names) return found;
  for (const std::string& name : *names) {
    if (equal_ignoring_case(name, last)) found.push_back(join(*dir, name));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Unlike resolve(), gives nullopt when the search ends at a path that does not exist.
std::optional<std::string> HostPaths::resolve_dir(const Mapped& mapped) {
  const std::string exact = join_all(mapped.base, mapped.components, 0);
  if (host_.exists(exact)) return exact;
  std::optional<std::string> found = find_ignoring_case(mapped);
  if (!found || !host_.exists(*found)) return std::nullopt;
  return found;
}

OpenResult HostPaths::open(std::string_view path, PathOrigin origin, Access access) {
  std::optional<Mapped> mapped = map(path, origin);
  if (!mapped) return {nullptr, ENOENT, ""};
  // The name as spelled first: one system call on a board whose names match.
  std::string exact = join_all(mapped->base, mapped->components, 0);
  OpenResult result = host_.open_file(exact, access);
  if (result.file) return result;
  std::string tried = exact;
  // Only an error that says nothing stands there starts the search by case. Any other, such as
  // EACCES, concerns the entry as spelled and is told at once.
  if (result.error == ENOENT || result.error == ENOTDIR) {
    std::optional<std::string> found = find_ignoring_case(*mapped);
    if (!found) return {nullptr, ENOENT, ""};  // told already: names clash
    // The same spelling back means the search found no other name, so a second open would only
    // repeat the first.
    if (*found != exact) {
      result = host_.open_file(*found, access);
      if (result.file) return result;
      tried = *found;
    }
  }
  tell_failure(path, tried, result.error, result.reason);
  return result;
}

// Of the drives that hold `path`, the one with the deepest root wins: with C: at /srv/c and D: at
// /srv/c/PCB, /srv/c/PCB/GEN is GEN on D:. Equal depths go to the earlier letter. `letter` may be
// null, and is left alone when no drive matches.
std::optional<HostPaths::Mapped> HostPaths::drive_holding(const std::string& path, char* letter) {
  std::optional<Mapped> current;
  std::size_t depth = 0;
  for (char l = 'A'; l <= 'Z'; ++l) {
    std::optional<std::string> root = drive_root(l);
    if (!root) continue;
    // The deepest drive on the real directories, not on the path's text
    // (a root of "/srv/b/C/.." is /srv/b, above C:).
    std::size_t root_depth = 0;
    std::optional<std::vector<std::string>> inner = below(path, *root, &root_depth);
    if (!inner) continue;
    if (!current || root_depth > depth) {
      current = Mapped{*root, std::move(*inner)};
      depth = root_depth;
      if (letter) *letter = l;
    }
  }
  return current;
}

bool HostPaths::any_drive() {
  for (char l = 'A'; l <= 'Z'; ++l) {
    if (drive_root(l)) return true;
  }
  return false;
}

std::optional<std::string> HostPaths::dos_path_of_current_dir() {
  char letter = 0;
  const std::optional<Mapped> current = drive_holding(host_.current_dir(), &letter);
  if (!current) return std::nullopt;
  std::string dos = std::string(1, letter) + ":\\";
  for (std::size_t i = 0; i < current->components.size(); ++i)
    dos += (i ? "\\" : "") + current->components[i];
  return dos;
}

std::optional<char> HostPaths::drive_of(const std::string& host_path) {
  std::string path = host_path;
  if (path.empty() || path[0] != '/') path = join(host_.current_dir(), path);
  // Where it lies once every link is followed: the deepest part that
  // exists, resolved, and the rest as named.
  std::string rest;
  // Names move from the end of `path` to the front of `rest` until real_path() answers. If /srv/c
  // exists but /srv/c/new does not, /srv/c/new/f ends as /srv/c and /new/f.
  for (;;) {
    if (std::optional<std::string> real = host_.real_path(path.empty() ? "/" : path)) {
      // "/" becomes "" because `rest` brings its own leading slash.
      path = *real == "/" ? "" : *real;
      break;
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) break;
    rest = path.substr(slash) + rest;
    path.resize(slash);
  }
  char letter = 0;
  if (!drive_holding(path + rest, &letter)) return std::nullopt;
  return letter;
}

// Compares places from the mount table instead of path text. The nearest directory at or above the
// start that lies in a drive decides, and among several drives there the earliest letter.
std::optional<char> HostPaths::drive_shown_at(const std::string& host_path,
                                              const MountTable& mounts) {
  std::vector<std::pair<char, FsPlace>> drives;
  for (char l = 'A'; l <= 'Z'; ++l) {
    const std::optional<std::string> root = drive_root(l);
    if (!root) continue;
    const std::optional<std::string> real = host_.real_path(*root);
    if (!real) continue;
    if (std::optional<FsPlace> place = mounts.place_of(*real)) drives.emplace_back(l, *place);
  }
  std::string path = host_path;
  if (path.empty() || path[0] != '/') path = join(host_.current_dir(), path);
  // The deepest directory on the way that exists, its links followed; then
  // each directory above it.
  std::optional<std::string> real;
  // The last name is cut before the first lookup, so the search starts at the directory holding
  // `host_path`: /srv/c/f asks for /srv/c first.
  while (!real) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    path.resize(slash);
    real = host_.real_path(path.empty() ? "/" : path);
  }
  for (std::string dir = *real;;) {
    if (const std::optional<FsPlace> place = mounts.place_of(dir)) {
      for (const auto& [letter, drive] : drives) {
        if (lies_in(*place, drive)) return letter;
      }
    }
    if (dir == "/") return std::nullopt;
    const std::size_t slash = dir.find_last_of('/');
    // Goes one directory up. The case for slash 0 turns /srv into "/", which ends the loop on its
    // next pass, where an empty string would not.
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
}

bool HostPaths::exists(std::string_view path, PathOrigin origin) {
  std::optional<Mapped> mapped = map(path, origin);
  if (!mapped) return false;
  const std::string exact = join_all(mapped->base, mapped->components, 0);
  if (host_.exists(exact)) return true;
  std::optional<std::string> found = find_ignoring_case(*mapped);
  if (!found) return false;  // told already: names clash
  if (host_.exists(*found)) return true;
  // exists() gives no errno, so ENOENT is supplied for the message.
  tell_failure(path, *found, ENOENT, "");
  return false;
}

// Names the path as asked for, adds the host path tried when it differs, and prefers `reason` to
// the errno's text.
void HostPaths::tell_failure(std::string_view path, const std::string& host_path, int error,
                             const std::string& reason, std::string_view then) {
  std::string where = host_path;
  // substr(1) drops the dot and keeps the slash: ./PCB tried from /srv is shown as /srv/PCB.
  if (where == "." || where.rfind("./", 0) == 0) where = host_.current_dir() + where.substr(1);
  std::string message = "orvane: " + host_.shown(path);
  if (where != path) message += " (" + host_.shown(where) + ")";
  message += ": " + (reason.empty() ? std::string(std::strerror(error)) : reason);
  if (!account_.empty()) message += " (as user " + host_.shown(account_) + ")";
  warn_once(message + std::string(then) + "\n");
}

bool HostPaths::writable(std::string_view path, PathOrigin origin) {
  const std::optional<std::string> found = resolve(path, origin);
  if (!found) return false;
  const OpenResult access = host_.write_access(*found);
  // The error is what counts, as write_access() returns no open file even on success.
  if (access.error == 0) return true;
  tell_failure(path, *found, access.error, access.reason, "; a run that writes could not open it");
  return false;
}

// The whole text is the key, so the same failure on another path is still told.
void HostPaths::warn_once(const std::string& message) {
  if (warned_.insert(message).second) host_.err(message);
}

// Always returns some text: a path that cannot be resolved comes back as given, and a relative one
// becomes absolute only if real_path() finds it.
std::string HostPaths::host_path(std::string_view path, PathOrigin origin) {
  std::optional<std::string> found = resolve(path, origin);
  std::string text = found ? *found : std::string(path);
  if (!text.empty() && text[0] != '/') {
    if (std::optional<std::string> real = host_.real_path(text)) text = *real;
  }
  return text;
}

}  // namespace orvane
