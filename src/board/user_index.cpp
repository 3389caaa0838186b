#include "board/user_index.h"

#include "board/user_name.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "board/bytes.h"

namespace orvane {
namespace {

// Entries read per system call when a file is scanned rather than kept.
constexpr std::size_t kIndexEntriesPerRead = 8192;
// The index files kept in memory at once: more than the 65,535 entries a
// 16-bit record number can address, so that a whole board fits.
constexpr std::uint64_t kMaxKeptBytes = 65536 * kIndexEntrySize;

std::string_view final_name(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Adds to `numbers` the record number of each entry in `bytes` (whole
// entries) whose name matches, in order.
void add_matches(std::span<const std::uint8_t> bytes, std::string_view name,
                 std::vector<std::uint16_t>& numbers) {
  for (std::size_t at = 0; at + kIndexEntrySize <= bytes.size(); at += kIndexEntrySize) {
    std::span<const std::uint8_t> entry = bytes.subspan(at, kIndexEntrySize);
    if (index_name_matches(entry.subspan<kIndexNameOffset, kIndexNameWidth>(), name)) {
      numbers.push_back(get_u16(entry, 0));
    }
  }
}

}  // namespace

char index_file_letter(std::uint8_t first) {
  if (first <= 'A') return 'A';
  if (first >= 'Z') return 'Z';
  return static_cast<char>(first);
}

std::string index_file_path(const BoardPaths& board, std::string_view name) {
  std::string path = board.index_prefix + "PCBNDX.";
  path += index_file_letter(name.empty() ? 0 : static_cast<std::uint8_t>(name[0]));
  return normalize_path(path);
}

bool index_name_matches(std::span<const std::uint8_t, kIndexNameWidth> entry_name,
                        std::string_view name) {
  if (name.size() > kIndexNameWidth) return false;
  for (std::size_t i = 0; i < kIndexNameWidth; ++i) {
    std::uint8_t byte = entry_name[i];
    if (i < name.size() ? byte != static_cast<std::uint8_t>(name[i]) : (byte != ' ' && byte != 0)) {
      return false;
    }
  }
  return true;
}

IndexLookup IndexFiles::lookup(std::string_view name) {
  IndexLookup result;
  result.status = look_up_into(name, result.match);
  return result;
}

void IndexFiles::next_batch() {
  for (auto it = cached_.begin(); it != cached_.end();) {
    if (!it->second.stamp) {
      kept_bytes_ -= it->second.entries.size();
      it = cached_.erase(it);
      continue;
    }
    it->second.earlier = true;
    it->second.file.reset();
    ++it;
  }
}

void IndexFiles::drop(const std::string& path) {
  const auto kept = cached_.find(path);
  kept_bytes_ -= kept->second.entries.size();
  cached_.erase(kept);
}

Status IndexFiles::same_entries(Kept& kept, const std::vector<std::uint64_t>& at,
                                std::string_view label, bool& same) {
  same = true;
  std::array<std::uint8_t, kIndexEntrySize> now;
  for (const std::uint64_t i : at) {
    if (Status s = read_exact(*kept.file, label, i * kIndexEntrySize, now); !s.is_ok()) return s;
    same = same && std::ranges::equal(
                       now, std::span(kept.entries).subspan(i * kIndexEntrySize, kIndexEntrySize));
  }
  return Status::ok();
}

Status IndexFiles::look_up_into(std::string_view name, IndexMatch& found) {
  const std::string path = index_file_path(board_, name);
  found = IndexMatch{{}, 0, std::string(final_name(path)), false, false};
  const std::string_view label = final_name(path);
  // Every entry of the name's hash, in file order: equal names among them.
  std::vector<std::uint64_t> at;  // where each found is, by entry
  auto look_up = [&](const Kept& kept) {
    const std::uint64_t hash = name_hash(as_bytes(name));
    for (auto it = std::lower_bound(kept.by_hash.begin(), kept.by_hash.end(), hash << 32);
         it != kept.by_hash.end() && (*it >> 32) == hash; ++it) {
      const auto entry =
          std::span(kept.entries).subspan((*it & 0xFFFFFFFFu) * kIndexEntrySize, kIndexEntrySize);
      if (index_name_matches(entry.subspan<kIndexNameOffset, kIndexNameWidth>(), name)) {
        found.numbers.push_back(get_u16(entry, 0));
        at.push_back(*it & 0xFFFFFFFFu);
      }
    }
  };

  // Only read, by every mode: the board alone rewrites its index.
  OpenResult opened;
  bool tried = false;  // to open it, already
  if (auto it = cached_.find(path); it != cached_.end()) {
    Kept& kept = it->second;
    if (kept.earlier && !kept.file) {
      // Kept from an earlier batch: while it is the same file as then.
      opened = paths_.open(path, PathOrigin::kBoard, Access::kRead);
      tried = true;
      const std::optional<FileStamp> now = opened.file ? opened.file->stamp() : std::nullopt;
      if (now && now == kept.stamp) kept.file = std::move(opened.file);
    }
    if (!kept.earlier || kept.file) {
      found.file_open = true;
      look_up(kept);
      if (!kept.earlier) return Status::ok();
      // What the batch writes by, read again.
      bool same = false;
      if (Status s = same_entries(kept, at, label, same); !s.is_ok()) return s;
      if (same) return Status::ok();
      found.numbers.clear();
      at.clear();
      opened.file = std::move(kept.file);
      tried = true;
    }
    drop(path);
  }
  if (!tried) opened = paths_.open(path, PathOrigin::kBoard, Access::kRead);
  if (!opened.file) {
    found.missing = opened.error == ENOENT || opened.error == ENOTDIR;
    return Status::failure(kIndexOpenFailure);
  }
  found.file_open = true;
  const std::optional<FileStamp> stamp = opened.file->stamp();
  std::uint64_t size = 0;
  if (Status s = file_size(*opened.file, label, size); !s.is_ok()) return s;
  // A trailing piece shorter than an entry is not an entry.
  const std::uint64_t entries = size / kIndexEntrySize;
  if (entries > kMaxIndexEntries) {
    found.oversized_entries = entries;
    return Status::ok();
  }
  if (kept_bytes_ + entries * kIndexEntrySize <= kMaxKeptBytes) {
    Kept kept;
    kept.stamp = stamp;
    kept.entries.resize(entries * kIndexEntrySize);
    if (!kept.entries.empty()) {
      if (Status s = read_exact(*opened.file, label, 0, kept.entries); !s.is_ok()) return s;
    }
    kept.by_hash.reserve(entries);
    for (std::uint64_t i = 0; i < entries; ++i) {
      const auto entry = std::span(kept.entries).subspan(i * kIndexEntrySize, kIndexEntrySize);
      kept.by_hash.push_back(std::uint64_t{name_hash(entry.subspan(kIndexNameOffset))} << 32 | i);
    }
    std::sort(kept.by_hash.begin(), kept.by_hash.end());
    look_up(kept);
    kept_bytes_ += kept.entries.size();
    cached_.emplace(path, std::move(kept));
    return Status::ok();
  }

  // Too large to keep: scanned block by block.
  std::vector<std::uint8_t> block(kIndexEntriesPerRead * kIndexEntrySize);
  for (std::uint64_t first = 0; first < entries; first += kIndexEntriesPerRead) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(entries - first, kIndexEntriesPerRead));
    std::span<std::uint8_t> bytes(block.data(), count * kIndexEntrySize);
    if (Status s = read_exact(*opened.file, label, first * kIndexEntrySize, bytes); !s.is_ok()) {
      return s;
    }
    add_matches(bytes, name, found.numbers);
  }
  return Status::ok();
}

}  // namespace orvane
