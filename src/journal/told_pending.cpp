/*
 * Reduces each change left pending to a 64-bit hash and answers whether the last saved set held
 * it. The constructor loads the old keys, sorted; each told_before call looks its key up there and
 * gathers it in a separate list, which save writes in place of the old file. So save belongs after
 * the last told_before, and a key not asked about in this run drops out when the file is
 * rewritten.
 */
#include "journal/told_pending.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "board/fnv_hash.h"
#include "board/user_name.h"
#include "host/status.h"

namespace orvane {
namespace {

constexpr unsigned kToldMode = 0600;
constexpr std::size_t kKeyDigits = 16;

std::uint64_t key_of(std::uint64_t block, const ChangeRecordBytes& record, std::string_view why) {
  Fnv1a64 hash;
  // The colon ends the number, so that block 12 cannot hash like block 1 before a record starting
  // with the digit 2.
  hash.add(std::to_string(block) + ":");
  hash.add(record);
  hash.add(why);
  return hash.value();
}

// The keys of `text`, one of kKeyDigits hexadecimal digits a line; empty
// when a line is anything else.
std::vector<std::uint64_t> parse_keys(const std::vector<std::uint8_t>& text) {
  std::vector<std::uint64_t> keys;
  constexpr std::size_t kLine = kKeyDigits + 1;
  if (text.size() % kLine != 0) return {};
  for (std::size_t at = 0; at < text.size(); at += kLine) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < kKeyDigits; ++i) {
      const char c = static_cast<char>(text[at + i]);
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return {};
      key = key << 4 | static_cast<unsigned>(digit);
    }
    if (text[at + kKeyDigits] != '\n') return {};
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

std::string told_pending_path(const std::string& journal_path) {
  return journal_path + ".told";
}

ToldPending::ToldPending(HostFiles& host, std::string path) : host_(host), path_(std::move(path)) {
  OpenResult opened = host_.open_file(path_, Access::kRead);
  if (!opened.file) return;
  std::uint64_t size = 0;
  if (!file_size(*opened.file, path_, size).is_ok()) return;
  // Checked before the buffer is allocated: at most 1048576 lines of 17 bytes, 17825792 in all.
  if (size > kMaxToldPending * (kKeyDigits + 1)) return;
  std::vector<std::uint8_t> text(static_cast<std::size_t>(size));
  if (!read_exact(*opened.file, path_, 0, text).is_ok()) return;
  before_ = parse_keys(text);
  // Hashes the raw bytes even when parse_keys refused them, so that save sees a damaged file as
  // different and replaces it.
  Fnv1a64 hash;
  hash.add(text);
  read_hash_ = hash.value();
}

bool ToldPending::told_before(std::uint64_t block, const ChangeRecordBytes& record,
                              std::string_view why) {
  return remember(key_of(block, record, why));
}

bool ToldPending::remember(std::uint64_t key) {
  // Past the limit a key is still looked up but not kept, so the next run may tell it again.
  if (now_.size() < kMaxToldPending) now_.push_back(key);
  return std::binary_search(before_.begin(), before_.end(), key);
}

bool ToldPending::told_before(std::uint64_t record, std::string_view why) {
  Fnv1a64 hash;
  // The prefix keeps these keys apart from those of key_of, whose input starts with a digit.
  hash.add("written back:" + std::to_string(record) + ":");
  hash.add(why);
  return remember(hash.value());
}

int ToldPending::save() {
  // Sorted, the same keys give the same bytes in whatever order they were told, and duplicates
  // stand together for unique.
  std::sort(now_.begin(), now_.end());
  now_.erase(std::unique(now_.begin(), now_.end()), now_.end());
  std::vector<std::uint8_t> text;
  text.reserve(now_.size() * (kKeyDigits + 1));
  char line[kKeyDigits + 2];
  for (const std::uint64_t key : now_) {
    std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(key));
    text.insert(text.end(), line, line + kKeyDigits + 1);
  }
  // A run that told nothing new leaves the file as it is: a quiet timer
  // run every few minutes writes and syncs nothing.
  Fnv1a64 hash;
  hash.add(text);
  // When no file was read, read_hash_ is empty and equals no hash, so even an empty list is
  // written.
  if (read_hash_ == hash.value()) return 0;
  return host_.replace_file(path_, text, kToldMode);
}

}  // namespace orvane
