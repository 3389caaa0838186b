// A user's name, as the board keeps it: at most 25 bytes, blank-padded in
// the user files and the index. Two names are the same user's when, each
// less its trailing blanks and NULs, they are equal with ASCII letter case
// ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr std::size_t kPaddedNameSize = 25;

// The name followed by blanks up to 25 bytes; the first 25 of a longer name.
std::array<std::uint8_t, kPaddedNameSize> pad_name(std::string_view name);

// The name less its trailing blanks and NULs.
std::string_view without_padding(std::string_view name);

// True when two names are the same user's.
bool same_user_name(std::string_view a, std::string_view b);

// The one form of all the names same_user_name takes for one user.
std::string user_name_key(std::string_view name);
// user_name_key(a) < user_name_key(b), without building either.
bool user_name_less(std::string_view a, std::string_view b);

// FNV-1a, 64 bits, of a name less its trailing blanks and NULs: the same
// for a name and for every padded form of it.
std::uint64_t name_hash(std::span<const std::uint8_t> name);

// Users by the board's name rule (user_name_key), each kept as a 64-bit
// key in one open-addressed table: no allocation per user, however many a
// run meets. Two names whose keys collide count as one user, which can only
// leave a change pending, never write one: for the most users a board
// holds, a chance of some one in 10^10.
class UserSet {
 public:
  void add(std::string_view name);
  bool has(std::string_view name) const;
  std::size_t size() const { return size_; }

 private:
  static std::uint64_t key_of(std::string_view name);
  void grow();
  std::vector<std::uint64_t> slots_;  // 0: empty
  std::size_t size_ = 0;
};

// File bytes as text, and text as bytes.
std::string_view as_text(std::span<const std::uint8_t> bytes);
std::span<const std::uint8_t> as_bytes(std::string_view text);

}  // namespace orvane
