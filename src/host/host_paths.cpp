#include "host/host_paths.h"

#include <algorithm>
#include <cerrno>

namespace orvane {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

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
    if (is_separator(c)) {
      if (!piece.empty()) components.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) components.push_back(std::move(piece));
  return components;
}

std::string join(std::string base, std::string_view component) {
  if (base.empty() || base.back() != '/') base += '/';
  base.append(component);
  return base;
}

std::string join_all(std::string base, const std::vector<std::string>& components,
                     std::size_t from) {
  for (std::size_t i = from; i < components.size(); ++i)
    base = join(std::move(base), components[i]);
  return base.empty() ? "/" : base;
}

bool inside(const std::string& path, const std::string& dir) {
  if (dir.empty()) return true;
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

}  // namespace

std::optional<HostPaths::Mapped> HostPaths::map(std::string_view path) {
  if (path.empty()) return std::nullopt;
  bool has_drive = path.size() >= 2 && path[1] == ':' &&
                   ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!has_drive) {
    if (is_separator(path[0])) return Mapped{"", split_components(path)};
    return Mapped{".", split_components(path)};
  }

  char letter = ascii_upper(path[0]);
  std::string variable = std::string("ORVANE_DRIVE_") + letter;
  std::optional<std::string> root = host_.env(variable);
  if (!root || root->empty()) {
    warn_once(std::string("orvane: drive ") + letter + ": is not mapped to a host directory; set " +
              variable + "\n");
    return std::nullopt;
  }
  while (!root->empty() && root->back() == '/')
    root->pop_back();

  std::string_view rest = path.substr(2);
  std::string base = *root;
  if (rest.empty() || !is_separator(rest[0])) {
    // Drive-relative: from the current directory when it lies on this drive.
    std::string cwd = host_.current_dir();
    std::string absolute_root = (!root->empty() && (*root)[0] != '/') ? join(cwd, *root) : *root;
    if (inside(cwd, absolute_root)) base = cwd;
  }
  return Mapped{base, split_components(rest)};
}

std::optional<std::string> HostPaths::find_ignoring_case(const Mapped& mapped) {
  std::string dir = mapped.base;
  for (std::size_t i = 0; i < mapped.components.size(); ++i) {
    const std::string& component = mapped.components[i];
    std::string spelled = join(dir, component);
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
    if (matches.empty()) return join_all(dir, mapped.components, i);
    if (matches.size() > 1) {
      std::sort(matches.begin(), matches.end());
      std::string list;
      for (const std::string& name : matches)
        list += (list.empty() ? "" : ", ") + name;
      warn_once("orvane: " + (dir.empty() ? std::string("/") : dir) + ": several entries match " +
                component + " ignoring case (" + list + ") and none matches exactly\n");
      return std::nullopt;
    }
    dir = join(dir, matches[0]);
  }
  return dir.empty() ? "/" : dir;
}

std::optional<std::string> HostPaths::resolve(std::string_view path) {
  std::optional<Mapped> mapped = map(path);
  if (!mapped) return std::nullopt;
  std::string exact = join_all(mapped->base, mapped->components, 0);
  if (host_.exists(exact)) return exact;
  return find_ignoring_case(*mapped);
}

OpenResult HostPaths::open(std::string_view path) {
  std::optional<Mapped> mapped = map(path);
  if (!mapped) return {nullptr, ENOENT};
  // The name as spelled first: one system call on a board whose names match.
  std::string exact = join_all(mapped->base, mapped->components, 0);
  OpenResult result = host_.open_existing(exact);
  if (result.error != ENOENT && result.error != ENOTDIR) return result;
  std::optional<std::string> found = find_ignoring_case(*mapped);
  if (!found) return {nullptr, ENOENT};
  if (*found == exact) return result;
  return host_.open_existing(*found);
}

bool HostPaths::exists(std::string_view path) {
  std::optional<Mapped> mapped = map(path);
  if (!mapped) return false;
  if (host_.exists(join_all(mapped->base, mapped->components, 0))) return true;
  std::optional<std::string> found = find_ignoring_case(*mapped);
  return found && host_.exists(*found);
}

void HostPaths::warn_once(const std::string& message) {
  if (warned_.insert(message).second) host_.err(message);
}

}  // namespace orvane
