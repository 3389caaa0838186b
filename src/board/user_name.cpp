/*
 * Puts names into comparable forms: trailing padding is stripped first, then comparisons, keys and
 * UserSet fold ASCII case, while name_hash keeps it. UserSet stores only the folded hash, in a
 * table probed slot by slot; add grows it before probing, and has follows the same path until it
 * meets the key or an empty slot.
 */
#include "board/user_name.h"

#include <algorithm>

#include "board/fnv_hash.h"

namespace orvane {
namespace {

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string_view without_padding(std::string_view name) {
  // The explicit length keeps the NUL in the set; as a plain C string it would end after the
  // blank.
  const std::size_t end = name.find_last_not_of(std::string_view(" \0", 2));
  return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

std::array<std::uint8_t, kPaddedNameSize> pad_name(std::string_view name) {
  std::array<std::uint8_t, kPaddedNameSize> padded;
  padded.fill(' ');
  std::copy_n(name.begin(), std::min(name.size(), padded.size()), padded.begin());
  return padded;
}

bool same_user_name(std::string_view a, std::string_view b) {
  a = without_padding(a);
  b = without_padding(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

bool user_name_less(std::string_view a, std::string_view b) {
  a = without_padding(a);
  b = without_padding(b);
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return ascii_upper(x) < ascii_upper(y);
  });
}

std::string user_name_key(std::string_view name) {
  std::string key(without_padding(name));
  for (char& c : key)
    c = ascii_upper(c);
  return key;
}

// Case counts here: "Jo" and "JO" hash apart, though same_user_name takes them for one user.
std::uint64_t name_hash(std::span<const std::uint8_t> name) {
  Fnv1a64 hash;
  hash.add(without_padding(as_text(name)));
  return hash.value();
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint64_t UserSet::key_of(std::string_view name) {
  Fnv1a64 hash;
  for (const char c : without_padding(name)) {
    const char upper = ascii_upper(c);
    hash.add(std::string_view(&upper, 1));
  }
  // Zero marks an empty slot, so a hash of 0 is stored as 1.
  return hash.value() == 0 ? 1 : hash.value();
}

void UserSet::grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  // The size stays a power of two, 64, 128 and so on, which masking with size - 1 relies on.
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t key : old) {
    if (key == 0) continue;
    std::size_t at = key & mask;
    // The old keys are distinct, so only a free slot is sought.
    while (slots_[at] != 0)
      at = (at + 1) & mask;
    slots_[at] = key;
  }
}

void UserSet::add(std::string_view name) {
  // At most half the slots fill, so every probe ends at an empty one: with 32 keys in 64 slots,
  // the next add doubles the table first.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t key = key_of(name);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = key & mask;
  while (slots_[at] != 0) {
    if (slots_[at] == key) return;
    at = (at + 1) & mask;
  }
  slots_[at] = key;
  ++size_;
}

bool UserSet::has(std::string_view name) const {
  // With no slots the mask would wrap round and the probe would read outside the vector.
  if (slots_.empty()) return false;
  const std::uint64_t key = key_of(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = key & mask; slots_[at] != 0; at = (at + 1) & mask) {
    if (slots_[at] == key) return true;
  }
  return false;
}

}  // namespace orvane
