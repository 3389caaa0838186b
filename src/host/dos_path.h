// DOS paths as DOS spells them: a drive, a directory, an 8.3 name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// A DOS path cut into its parts: drive "C:", directory "\PCB\MAIN\",
// name "USERS" (at most 8 characters), extension ".INF" (at most 4, dot included).
struct PathParts {
  std::string drive;
  std::string directory;
  std::string name;
  std::string extension;
};

inline constexpr std::size_t kMaxPathLength = 80;
inline constexpr std::size_t kMaxDirectoryLength = 65;
inline constexpr std::size_t kMaxNameLength = 8;
inline constexpr std::size_t kMaxExtensionLength = 4;

PathParts split_path(std::string_view path);
std::string merge_path(const PathParts& parts);
// merge_path(split_path(path)): leading blanks dropped, each part cut to its
// DOS length. C:\PCB\MAIN\USERS.INF comes back unchanged.
std::string normalize_path(std::string_view path);

// "\\" and "/" both separate.
bool is_dos_separator(char c);

// True when the path starts with a drive: a letter and ":".
bool has_drive(std::string_view path);

}  // namespace orvane
