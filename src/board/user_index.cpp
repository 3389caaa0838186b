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
// The index entries kept at once: more than the 65,535 entries a 16-bit
// record number can address, so that a whole board fits; an entry's place
// in its file is kept in 16 bits.
constexpr std::uint64_t kMaxKeptEntries = 65536;

// The result is a view into `path`, so that string must outlive it. "C:\PCB\PCBNDX.J" and
// "C:PCBNDX.J" both give "PCBNDX.J".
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

// Case is not folded: "JOHN" belongs in file J, but "john" in file Z, since 'j' is above 'Z'.
char index_file_letter(std::uint8_t first) {
  if (first <= 'A') return 'A';
  if (first >= 'Z') return 'Z';
  return static_cast<char>(first);
}

std::string index_file_path(const BoardPaths& board, std::string_view name) {
  std::string path = board.index_prefix + "PCBNDX.";
  // An empty name has no first byte to read, so it is given 0 and falls to PCBNDX.A.
  path += index_file_letter(name.empty() ? 0 : static_cast<std::uint8_t>(name[0]));
  return normalize_path(path);
}

bool index_name_matches(std::span<const std::uint8_t, kIndexNameWidth> entry_name,
                        std::string_view name) {
  // The loop compares 25 bytes only, so without this a longer name would match an entry holding
  // its first 25.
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
      kept_entries_ -= it->second.hashes.size();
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
  kept_entries_ -= kept->second.hashes.size();
  cached_.erase(kept);
}

Status IndexFiles::matches(Kept& kept, std::string_view name, std::string_view label,
                           IndexMatch& found, bool& same) {
  same = true;
  if (name.size() > kIndexNameWidth) return Status::ok();
  const std::string_view bare = without_padding(name);
  const std::uint64_t hash = name_hash(as_bytes(bare));
  // In the batch that read the file, the 64-bit hash alone: a name no
  // entry holds meets another's with odds of n in 2^64 in a file of n
  // entries, and leads then only to a record the decision reads and checks
  // for the name. A name that ends in padding matches only entries of its
  // very bytes.
  const bool by_hash = !kept.earlier && bare.size() == name.size();
  const auto first = std::lower_bound(kept.hashes.begin(), kept.hashes.end(), hash);
  std::array<std::uint8_t, kIndexEntrySize> entry;
  for (auto it = first; it != kept.hashes.end() && *it == hash; ++it) {
    const std::uint32_t kept_entry =
        kept.entries[static_cast<std::size_t>(it - kept.hashes.begin())];
    if (by_hash) {
      found.numbers.push_back(static_cast<std::uint16_t>(kept_entry & 0xFFFF));
      continue;
    }
    const std::uint64_t at = std::uint64_t{kept_entry >> 16} * kIndexEntrySize;
    if (Status s = read_exact(*kept.file, label, at, entry); !s.is_ok()) return s;
    const auto entry_name = std::span(entry).subspan<kIndexNameOffset, kIndexNameWidth>();
    if (name_hash(entry_name) != hash) {
      same = false;
      found.numbers.clear();
      return Status::ok();
    }
    if (index_name_matches(entry_name, name)) found.numbers.push_back(get_u16(entry, 0));
  }
  return Status::ok();
}

Status IndexFiles::look_up_into(std::string_view name, IndexMatch& found) {
  const std::string path = index_file_path(board_, name);
  found = IndexMatch{{}, 0, std::string(final_name(path)), false, false};
  const std::string_view label = final_name(path);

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
      bool same = false;
      if (Status s = matches(kept, name, label, found, same); !s.is_ok() || same) return s;
      opened.file = std::move(kept.file);
      tried = true;
    }
    drop(path);
  }
  if (!tried) opened = paths_.open(path, PathOrigin::kBoard, Access::kRead);
  if (!opened.file) {
    found.missing = opened.missing();
    return Status::failure(opened.code(), kIndexOpenFailure);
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
  const bool keep = kept_entries_ + entries <= kMaxKeptEntries;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted;
  if (keep) sorted.reserve(entries);

  // Read in blocks: kept as hashes, or scanned when too large to keep.
  std::vector<std::uint8_t> block(std::min<std::uint64_t>(entries, kIndexEntriesPerRead) *
                                  kIndexEntrySize);
  for (std::uint64_t first = 0; first < entries; first += kIndexEntriesPerRead) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(entries - first, kIndexEntriesPerRead));
    std::span<std::uint8_t> bytes(block.data(), count * kIndexEntrySize);
    if (Status s = read_exact(*opened.file, label, first * kIndexEntrySize, bytes); !s.is_ok()) {
      return s;
    }
    if (!keep) {
      add_matches(bytes, name, found.numbers);
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const auto entry = bytes.subspan(i * kIndexEntrySize, kIndexEntrySize);
      sorted.emplace_back(name_hash(entry.subspan(kIndexNameOffset)),
                          static_cast<std::uint32_t>(first + i) << 16 | get_u16(entry, 0));
    }
  }
  if (!keep) return Status::ok();
  std::sort(sorted.begin(), sorted.end());
  Kept kept;
  kept.hashes.reserve(entries);
  kept.entries.reserve(entries);
  for (const auto& [hash, entry] : sorted) {
    kept.hashes.push_back(hash);
    kept.entries.push_back(entry);
  }
  sorted = {};
  kept.stamp = stamp;
  kept.file = std::move(opened.file);
  kept_entries_ += entries;
  Kept& now = cached_.emplace(path, std::move(kept)).first->second;
  bool same = false;
  return matches(now, name, label, found, same);
}

}  // namespace orvane
