/*
 * Turns the kernel's list of mounts into answers about which file system a path lies in, and
 * where. read_mount_table collects the text through the host, and parse keeps the usable lines in
 * their order. place_of then swaps a path's mount point for that mount's root, and lies_in
 * compares two such places. A table not yet filled gives no place for any path.
 */
#include "host/mount_table.h"

namespace orvane {
namespace {

constexpr const char* kMountInfo = "/proc/self/mountinfo";
// More than any mount table holds: a file that goes on is not one.
constexpr std::size_t kMaxTableSize = 16 * 1024 * 1024;

// A field of the table, its space, tab, newline and backslash written \ooo.
std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Only a whole escape is decoded, and a first digit up to 3 keeps it within one byte: \040
    // gives 4 << 3 = 32, a space. Anything else is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') << 6 | (field[i + 2] - '0') << 3 |
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// Whether `path` is `dir` or lies below it, by whole names.
bool under(std::string_view path, std::string_view dir) {
  // The general test below would look for a second '/' right after the root's own and refuse /srv.
  if (dir == "/") return !path.empty() && path[0] == '/';
  // The character after the prefix must end a name: /srv/dos2 is not under /srv/dos.
  return path.substr(0, dir.size()) == dir &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

MountTable MountTable::parse(std::string_view text) {
  MountTable table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS ... - TYPE SOURCE OPTIONS
    std::vector<std::string_view> fields;
    // Splitting on plain spaces is right because a space inside a path is still escaped here;
    // unescaping comes after.
    while (!line.empty() && fields.size() < 5) {
      const std::size_t space = line.find(' ');
      fields.push_back(line.substr(0, space));
      line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    if (fields.size() < 5 || fields[2].find(':') == std::string_view::npos || fields[3].empty() ||
        fields[3][0] != '/' || fields[4].empty() || fields[4][0] != '/') {
      continue;
    }
    table.mounts_.push_back({std::string(fields[2]), unescaped(fields[3]), unescaped(fields[4])});
  }
  return table;
}

std::optional<FsPlace> MountTable::place_of(const std::string& path) const {
  const Mount* holder = nullptr;
  for (const Mount& m : mounts_) {
    // Points that hold the same path are prefixes of one another, so the longest is the deepest;
    // >= lets a later mount on the same point win.
    if (under(path, m.point) && (!holder || m.point.size() >= holder->point.size())) holder = &m;
  }
  if (!holder) return std::nullopt;
  // With root /data mounted at /srv/dos, /srv/dos/c leaves /c and becomes /data/c. A mount at /
  // keeps the whole path, whose first slash is needed.
  const std::string_view rest = holder->point == "/"
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(holder->point.size());
  std::string inside = holder->root == "/" ? std::string(rest) : holder->root + std::string(rest);
  // The path was the mount point itself, and the mount's root is /.
  if (inside.empty()) inside = "/";
  return FsPlace{holder->device, inside};
}

bool lies_in(const FsPlace& inner, const FsPlace& outer) {
  return inner.device == outer.device && under(inner.path, outer.path);
}

Status read_mount_table(HostFiles& host, MountTable& table) {
  OpenResult opened = host.open_file(kMountInfo, Access::kRead);
  if (!opened.file) {
    return io_failure("opening", kMountInfo, opened);
  }
  // Its size reads as 0: read to its end.
  std::string text;
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    // The text's length is also the next offset to read.
    const IoResult got = opened.file->read_at(text.size(), chunk);
    if (got.error != 0) return io_failure("reading", kMountInfo, got.error);
    if (got.done == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), got.done);
    if (text.size() > kMaxTableSize) return io_failure("reading", kMountInfo, "it goes on and on");
  }
  // Assigned only after a complete read, so a failure leaves the caller's table as it was.
  table = MountTable::parse(text);
  return Status::ok();
}

}  // namespace orvane
