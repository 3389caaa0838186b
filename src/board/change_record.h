// The change list BEL.USE, kept by Belmarq in its own directory.
//
// Fixed 62-byte blocks and nothing else. Block 0 is a header this program
// never reads or writes; block k (k >= 1) at offset k * 62 is a ChangeRecord:
//
//   offset  width  field
//    0      2      status          0 pending; anything else done (1 is written)
//    2      2      (kept as read)
//    4      1      security_level  for offset 107 of the user's USERS record
//    5      3      (kept as read)
//    8      52     name            NUL-terminated, at most 25 characters used;
//                                  bytes after the NUL kept as read
//   60      2      record_number   the user's record in USERS, from 1; 0 none
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane {

// The change list's name: it is opened by its bare name, in Belmarq's directory.
inline constexpr const char* kChangeList = "BEL.USE";
// What a run says when the change list cannot be opened.
inline constexpr const char* kChangeListOpenFailure =
    "Error in opening the BEL.USE file.\n"
    "Ensure Orvane is running from the \n"
    "default Belmarq Directory.\n";

inline constexpr std::size_t kChangeRecordSize = 62;
inline constexpr std::size_t kChangeStatusOffset = 0;
inline constexpr std::size_t kChangeSecurityOffset = 4;
inline constexpr std::size_t kChangeNameOffset = 8;
inline constexpr std::size_t kChangeNameWidth = 52;
inline constexpr std::size_t kChangeRecordNumberOffset = 60;
inline constexpr std::size_t kMaxUserNameLength = 25;
static_assert(kChangeNameOffset + kChangeNameWidth == kChangeRecordNumberOffset);
static_assert(kChangeRecordNumberOffset + 2 == kChangeRecordSize);

// A change record's 62 bytes, as read from its block.
using ChangeRecordBytes = std::array<std::uint8_t, kChangeRecordSize>;

struct ChangeRecord {
  std::uint16_t status = 0;
  std::array<std::uint8_t, 2> bytes_2_3{};
  std::uint8_t security_level = 0;
  std::array<std::uint8_t, 3> bytes_5_7{};
  std::array<std::uint8_t, kChangeNameWidth> name{};  // raw bytes, NUL-terminated text
  std::uint16_t record_number = 0;

  // The name's bytes up to its NUL, or all 52 when it has none.
  std::string_view name_text() const;
  // True for a name of 1 to 25 characters followed by a NUL.
  bool has_valid_name() const;
};

ChangeRecord decode_change_record(std::span<const std::uint8_t, kChangeRecordSize> bytes);
std::array<std::uint8_t, kChangeRecordSize> encode_change_record(const ChangeRecord& record);

}  // namespace orvane
