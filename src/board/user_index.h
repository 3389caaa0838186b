// The board's name index: which USERS record holds a user.
//
// The board keeps 26 files, PCBNDX.A to PCBNDX.Z, in the directory of line 28
// of PCBoard.DAT. Each is a run of 27-byte entries with no header:
//
//   offset  width  field
//    0      2      record_number   the user's record in USERS, from 1
//    2      25     name            blank-padded, no terminator
//
// The board takes a name's first byte as an unsigned char: a name that
// starts with a byte up to "A" is kept in PCBNDX.A, one from "Z" up in
// PCBNDX.Z (lower-case and code page 437 letters among them), any other
// in the file of its first letter.
#pragma once

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/board_config.h"
#include "host/host_paths.h"
#include "host/status.h"

namespace orvane {

inline constexpr std::size_t kIndexEntrySize = 27;
inline constexpr std::size_t kIndexNameOffset = 2;
inline constexpr std::size_t kIndexNameWidth = 25;
static_assert(kIndexNameOffset + kIndexNameWidth == kIndexEntrySize);

// What a run says when an index file cannot be opened.
inline constexpr const char* kIndexOpenFailure =
    "Could not locate INDEX file, Ending Orvane Session\n";

// The letter of the index file that holds names starting with the byte `first`.
char index_file_letter(std::uint8_t first);

// The normalized DOS name of the index file for `name`: the prefix, "PCBNDX."
// and the letter.
// The records that hold a name, of those its equal index entries lead to:
// the ones that hold it as their name, else the ones whose alias it is.
// Two or more, and no change for the name can land on one of them.
class NameHolders {
 public:
  // Record `record` holds the name as its name (`by_name`), or as its alias.
  void add(std::uint16_t record, bool by_name) {
    std::vector<std::uint16_t>& to = by_name ? by_name_ : by_alias_;
    if (std::find(to.begin(), to.end(), record) == to.end()) to.push_back(record);
  }
  const std::vector<std::uint16_t>& holders() const {
    return by_name_.empty() ? by_alias_ : by_name_;
  }
  // The holders hold it as their alias: none holds it as its name.
  bool by_alias() const { return by_name_.empty() && !by_alias_.empty(); }
  bool shared() const { return holders().size() >= 2; }

 private:
  std::vector<std::uint16_t> by_name_;
  std::vector<std::uint16_t> by_alias_;
};

std::string index_file_path(const BoardPaths& board, std::string_view name);

// True when the entry's 25 name bytes are `name` followed only by blanks or NULs.
bool index_name_matches(std::span<const std::uint8_t, kIndexNameWidth> entry_name,
                        std::string_view name);

// The most entries an index file of a real board holds: four times the
// users a 16-bit record number can address. A larger file is not a board's.
inline constexpr std::uint64_t kMaxIndexEntries = 262144;

// What a lookup found.
struct IndexMatch {
  // The record number of every matching entry, in file order (0 for a
  // deleted one); empty when none matches.
  std::vector<std::uint16_t> numbers;
  // The entries of an index file too large to be a board's, which was not
  // read; 0 when the file was read.
  std::uint64_t oversized_entries = 0;
  std::string file;        // the index file's name (PCBNDX.J)
  bool file_open = false;  // the index file was open (or kept), even if a read of it failed
  bool missing = false;    // the index file does not exist

  // The first matching entry's record number; 0 when none matches or it holds 0.
  std::uint16_t first() const { return numbers.empty() ? 0 : numbers.front(); }
};

struct IndexLookup {
  Status status = Status::ok();
  IndexMatch match;
};

// The index files of a run. Each file is read whole at most once, when a
// name first needs it; what is kept of it is, for each entry, the 64-bit
// hash of its name less the padding, with its place and its record number.
// A lookup in a file read in this batch is of the hashes alone; a file kept
// from an earlier batch (next_batch()) is kept only while it is the same
// file, of the same size and time, and the entries a lookup finds in it are
// read again from it, before the batch writes by them: one that no longer
// holds a name of its hash means the file changed in place, and it is read
// whole again. The board replaces an index file whole when it changes it.
// Files beyond what memory keeps (more than a whole board's worth) are
// scanned in blocks at every lookup instead.
class IndexFiles {
 public:
  IndexFiles(HostPaths& paths, const BoardPaths& board) : paths_(paths), board_(board) {}

  // Looks `name` up in its index file. The status fails when the index
  // file cannot be opened or read.
  IndexLookup lookup(std::string_view name);

  // A new batch: each file kept is opened again, and kept while it is the
  // same; a file that could not be stamped is read whole again.
  void next_batch();

 private:
  // An index file kept: for each entry, sorted by the hash of its name and
  // then by its place, so that equal names keep their file order.
  struct Kept {
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint32_t> entries;  // the entry's place << 16 | its record number
    std::optional<FileStamp> stamp;
    bool earlier = false;        // read in an earlier batch
    std::unique_ptr<File> file;  // open in this batch, when earlier
  };

  Status look_up_into(std::string_view name, IndexMatch& found);
  // Adds to `found` the entries of `kept` that hold `name`; `same` false
  // when one read again no longer holds a name of its hash.
  Status matches(Kept& kept, std::string_view name, std::string_view label, IndexMatch& found,
                 bool& same);
  void drop(const std::string& path);

  HostPaths& paths_;
  const BoardPaths& board_;
  std::map<std::string, Kept> cached_;  // by DOS path
  std::uint64_t kept_entries_ = 0;
};

}  // namespace orvane
