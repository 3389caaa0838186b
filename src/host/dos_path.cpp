/*
 * Breaks a DOS path into drive, directory, name and extension, and joins such parts again. The
 * split scans from the right, moving its end mark left past each piece it takes. Normalizing
 * chains split and merge, so over-long parts come out cut to their limits.
 */
#include "host/dos_path.h"

#include <algorithm>

namespace orvane {

// Leading spaces are skipped before the length cut. "C:\PCB\USERS.INF" gives ".INF", then "USERS",
// then directory "\PCB\" and drive "C:".
PathParts split_path(std::string_view path) {
  std::size_t first = path.find_first_not_of(' ');
  std::string copy(first == std::string_view::npos ? "" : path.substr(first, kMaxPathLength));
  const bool drive_colon = copy.size() >= 2 && copy[1] == ':';
  auto starts_component = [&](std::size_t j) {
    return j == 0 || is_dos_separator(copy[j - 1]) || (j == 2 && drive_colon);
  };

  PathParts parts;
  std::size_t end = copy.size();  // the copy is cut shorter from the right
  bool extension_taken = false;
  bool directory_follows = false;

  // Name phase, from the end towards the start.
  for (std::size_t i = end;;) {
    if (i == 0) {
      parts.name = copy.substr(0, std::min(end, kMaxNameLength));
      break;
    }
    --i;
    const char c = copy[i];
    // In "C:\A\.." the dots stay in the directory, "\A\..", and the name is empty. At i == 0 the
    // first test already holds, so copy[i - 1] is not read.
    if (c == '.' && i + 1 == end &&
        (starts_component(i) || (copy[i - 1] == '.' && starts_component(i - 1)))) {
      directory_follows = true;  // a "." or ".." component: it belongs to the directory
      break;
    }
    // Only the rightmost dot starts the extension: "A.B.C" gives name "A.B" and extension ".C".
    if (c == '.' && !extension_taken) {
      parts.extension = copy.substr(i, std::min(end - i, kMaxExtensionLength));
      extension_taken = true;
      end = i;
      continue;
    }
    if (is_dos_separator(c)) {
      parts.name = copy.substr(i + 1, std::min(end - i - 1, kMaxNameLength));
      end = i + 1;
      directory_follows = true;
      break;
    }
    // A drive with no separator, as in "C:USERS", leaves the directory empty, so merging adds no
    // backslash and the path stays relative to the drive.
    if (c == ':' && i == 1) {
      parts.name = copy.substr(2, std::min(end - 2, kMaxNameLength));
      break;
    }
  }

  // Directory phase: everything left, after the drive.
  if (directory_follows) {
    std::size_t from = drive_colon ? std::min<std::size_t>(2, end) : 0;
    parts.directory = copy.substr(from, std::min(end - from, kMaxDirectoryLength));
  }
  if (drive_colon) parts.drive = copy.substr(0, 2);
  return parts;
}

// A directory without a closing separator gets one, so ".." becomes "..\" and cannot run into the
// name.
std::string merge_path(const PathParts& parts) {
  std::string path;
  if (!parts.drive.empty()) {
    path += parts.drive[0];
    path += ':';
  }
  if (!parts.directory.empty()) {
    path += parts.directory;
    if (!is_dos_separator(parts.directory.back())) path += '\\';
  }
  path += parts.name;
  path += parts.extension;
  return path;
}

std::string normalize_path(std::string_view path) {
  return merge_path(split_path(path));
}

bool is_dos_separator(char c) {
  return c == '\\' || c == '/';
}

// Stricter than split_path, which takes any character before the colon as a drive.
bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace orvane
