/*
 * Keeps a host's files as byte vectors in a map keyed by absolute path. Callers' paths go through
 * canonical() first, so different spellings of one path reach the same entry. Opening a file hands
 * out a handle that works directly on the map's vector, so a write shows at once in the map and in
 * other handles on that file. No directories are stored: one exists only while some key lies below
 * it, which exists() and list_dir() find by searching the sorted keys for a prefix.
 */
#include "memory_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::test {
namespace {

// Holds a reference into the map, not a copy. Map entries stay put when others are added, but
// erasing this file's entry or destroying the map leaves the handle dangling.
class MemoryFile : public File {
 public:
  explicit MemoryFile(std::vector<std::uint8_t>& bytes, bool append = false)
      : bytes_(bytes), append_(append) {}

  IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    // Must precede the subtraction below, which would wrap for an offset past the end. With 10
    // bytes, offset 8 and room for 4, the read returns 2.
    if (offset >= bytes_.size()) return {0, 0};
    std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    if (n > 0) std::memcpy(out.data(), bytes_.data() + offset, n);
    return {n, 0};
  }

  IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (append_) offset = bytes_.size();
    // A write past the end fills the gap with zeros.
    if (offset + data.size() > bytes_.size()) bytes_.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<long>(offset));
    return {data.size(), 0};
  }

  SizeResult size() override { return {bytes_.size(), 0}; }
  int sync() override { return 0; }

 private:
  std::vector<std::uint8_t>& bytes_;
  bool append_;
};

}  // namespace

// With cwd "/C/BELMARQ", "../PCB/./USERS" becomes "/C/PCB/USERS". A ".." at the root stays there.
std::string MemoryFiles::canonical(const std::string& path) const {
  std::string full = (!path.empty() && path[0] == '/') ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts)
    result += "/" + part;
  return result.empty() ? "/" : result;
}

OpenResult MemoryFiles::open_file(const std::string& path, Access) {
  if (path.empty()) return {nullptr, ENOENT, ""};
  auto it = files.find(canonical(path));
  if (it == files.end()) return {nullptr, exists(path) ? EISDIR : ENOENT, ""};
  return {std::make_unique<MemoryFile>(it->second), 0, ""};
}

OpenResult MemoryFiles::open_append(const std::string& path, unsigned) {
  if (path.empty()) return {nullptr, ENOENT, ""};
  const std::string name = canonical(path);
  if (!files.count(name) && exists(name)) return {nullptr, EISDIR, ""};
  // Indexing the map creates a missing file, empty.
  return {std::make_unique<MemoryFile>(files[name], true), 0, ""};
}

int MemoryFiles::replace_file(const std::string& path, std::span<const std::uint8_t> data,
                              unsigned) {
  if (path.empty()) return ENOENT;
  const std::string name = canonical(path);
  if (!files.count(name) && exists(name)) return EISDIR;
  files[name].assign(data.begin(), data.end());
  return 0;
}

bool MemoryFiles::exists(const std::string& path) {
  if (path.empty()) return false;
  std::string name = canonical(path);
  if (files.count(name)) return true;
  // The trailing slash keeps "/C/PCBX/A" from making "/C/PCB" exist.
  std::string prefix = name == "/" ? "/" : name + "/";
  auto it = files.lower_bound(prefix);
  return it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::vector<std::string>> MemoryFiles::list_dir(const std::string& path) {
  std::string name = canonical(path);
  std::string prefix = name == "/" ? "/" : name + "/";
  std::vector<std::string> names;
  for (auto it = files.lower_bound(prefix);
       it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    std::string child = it->first.substr(prefix.size());
    child = child.substr(0, child.find('/'));
    // Keys below one subdirectory are adjacent in the sorted map, so comparing with the last name
    // is enough to list it once.
    if (names.empty() || names.back() != child) names.push_back(child);
  }
  if (names.empty() && !files.count(name) && name != "/") return std::nullopt;
  return names;
}

std::optional<std::string> MemoryFiles::real_path(const std::string& path) {
  if (!exists(path)) return std::nullopt;
  return canonical(path);
}

std::optional<PathMode> MemoryFiles::mode_for(const std::string& path, std::uint32_t owner_uid) {
  const auto made = made_for.find(canonical(path));
  const std::uint32_t owner = made == made_for.end() ? owner_uid : made->second.uid;
  // A path that is not a file is reported as a directory, even if nothing lies below it.
  return PathMode{owner, owner, files.count(canonical(path)) ? 0100644u : 040700u};
}

std::optional<std::string> FakeProcess::env(const std::string& name) {
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvane::test
