// The drive mapping on any path, from any current directory, under any set
// of mappings: what a board path resolves to lies inside one mapped drive's
// directory, never above it, or it resolves to nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_paths.h"
#include "memory_host.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool inside(const std::string& path, const std::string& dir) {
  if (dir.empty()) return path.size() > 0 && path[0] == '/';
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

bool has_dot_component(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Where drives may lie: nested, beside each other, relative, the host's root.
  static const char* const kRoots[] = {"/c", "/c/PCB", "/d/", "drives/e", "/", "/c/PCB/MAIN"};
  static const char* const kCwds[] = {"/c/BELMARQ", "/c/PCB/NODE1", "/elsewhere", "/",
                                      "/c",         "/d/x/y",       "/drives/e/z"};
  orvane::test::MemoryHost host;
  host.cwd = kCwds[data[0] % (sizeof kCwds / sizeof *kCwds)];
  for (const char* f : {"/c/PCB/MAIN/USERS", "/c/pcb/main/users.inf", "/d/X/Y/Z", "/c/Clash/a",
                        "/c/Clash/A", "/drives/e/z/USERS"}) {
    host.files[f] = {};
  }
  std::vector<std::string> roots;
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t pick = data[1 + i];
    const char letter = static_cast<char>('A' + pick % 26);
    const std::string root = kRoots[(pick / 26) % (sizeof kRoots / sizeof *kRoots)];
    host.vars[std::string("ORVANE_DRIVE_") + letter] = root;
  }
  for (const auto& [name, root] : host.vars) {
    std::string absolute = root[0] == '/' ? root : (host.cwd == "/" ? "" : host.cwd) + "/" + root;
    while (!absolute.empty() && absolute.back() == '/')
      absolute.pop_back();
    roots.push_back(absolute);
  }
  const std::string path(reinterpret_cast<const char*>(data + 3), size - 3);

  orvane::HostPaths paths(host);
  for (orvane::PathOrigin origin : {orvane::PathOrigin::kBoard, orvane::PathOrigin::kHost}) {
    std::optional<std::string> resolved = paths.resolve(path, origin);
    const bool has_drive =
        path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
    // A host path without a drive is the sysop's own, used as given.
    if (!resolved || (origin == orvane::PathOrigin::kHost && !has_drive)) continue;
    bool within = false;
    for (const std::string& root : roots)
      within = within || inside(*resolved, root);
    check(within);
    check(!has_dot_component(*resolved));
  }
  return 0;
}
