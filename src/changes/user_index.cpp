/*
 * Finds the USERS record of the current change's user by scanning one index file, chosen by the
 * first character of the name. lookup_user_number builds the path, reads the entries in blocks and
 * compares names byte for byte until one matches. The number found goes to record_number of
 * state.current, where 0 stands for no record and makes the change be skipped with a console
 * message. A file that cannot be opened or read is a failure instead.
 */
#include "changes/user_index.h"

#include <algorithm>
#include <vector>

#include "changes/bytes.h"

namespace orvane {
namespace {

// Entries read per system call: the scan costs one read per block, not per entry.
constexpr std::size_t kEntriesPerRead = 8192;

constexpr const char* kOpenFailure = "Could not locate INDEX file, Ending Orvane Session\n";
constexpr const char* kNotFound = "\nRecord not found in PCBNDX File, Continuing with next user.\n";

std::string_view final_name(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

char index_file_letter(char first) {
  if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) return first;
  // The cast keeps bytes above 127 from comparing as negative where char is signed. So "3" (51)
  // gives A, while "[" (91) and byte 233 give Z.
  return static_cast<unsigned char>(first) < 'A' ? 'A' : 'Z';
}

std::string index_file_path(const BoardPaths& board, std::string_view name) {
  std::string path = board.index_prefix + "PCBNDX.";
  // An empty name counts as NUL, which sorts before "A", and so goes to PCBNDX.A.
  path += index_file_letter(name.empty() ? '\0' : name[0]);
  return normalize_path(path);
}

bool index_name_matches(std::span<const std::uint8_t, kIndexNameWidth> entry_name,
                        std::string_view name) {
  // Without this test a longer name would match an entry that holds just its first 25 bytes.
  if (name.size() > kIndexNameWidth) return false;
  for (std::size_t i = 0; i < kIndexNameWidth; ++i) {
    std::uint8_t byte = entry_name[i];
    if (i < name.size() ? byte != static_cast<std::uint8_t>(name[i]) : (byte != ' ' && byte != 0)) {
      return false;
    }
  }
  return true;
}

Status lookup_user_number(RunState& state) {
  const std::string_view name = state.current.name_text();
  const std::string path = index_file_path(state.board_paths, name);
  const std::string_view label = final_name(path);

  OpenResult opened = state.paths.open(path);
  if (!opened.file) return Status::failure(kOpenFailure);
  state.host().out("..");

  std::uint64_t size = 0;
  if (Status s = file_size(*opened.file, label, size); !s.is_ok()) return s;
  // A trailing piece shorter than an entry is not an entry.
  const std::uint64_t entries = size / kIndexEntrySize;

  std::uint16_t found = 0;
  bool matched = false;  // the first match wins, even one that holds 0
  // Sized for one full block, or for the whole file when that is smaller: 10,000 entries are read
  // as 8,192 and then 1,808 into the same buffer.
  std::vector<std::uint8_t> block(std::min<std::uint64_t>(entries, kEntriesPerRead) *
                                  kIndexEntrySize);
  for (std::uint64_t first = 0; first < entries && !matched; first += kEntriesPerRead) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(entries - first, kEntriesPerRead));
    std::span<std::uint8_t> bytes(block.data(), count * kIndexEntrySize);
    if (Status s = read_exact(*opened.file, label, first * kIndexEntrySize, bytes); !s.is_ok()) {
      return s;
    }
    for (std::size_t i = 0; i < count && !matched; ++i) {
      std::span<const std::uint8_t> entry = bytes.subspan(i * kIndexEntrySize, kIndexEntrySize);
      matched = index_name_matches(entry.subspan<kIndexNameOffset, kIndexNameWidth>(), name);
      if (matched) found = get_u16(entry, 0);
    }
  }
  opened.file.reset();

  state.current.record_number = found;
  if (found == 0) skip_change(state, kNotFound);
  return Status::ok();
}

}  // namespace orvane
