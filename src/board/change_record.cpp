/*
 * Converts a change record between its 62 file bytes and a struct, and judges the name it holds.
 * Decoding also carries over the bytes that have no named field, so a decoded record with one
 * field altered encodes to the same bytes apart from that field. The name stays raw for the same
 * reason and is cut at its NUL when asked for.
 */
#include "board/change_record.h"

#include <algorithm>
#include <cstring>

#include "board/bytes.h"

namespace orvane {

std::string_view ChangeRecord::name_text() const {
  const char* text = reinterpret_cast<const char*>(name.data());
  // The search is limited to the field's 52 bytes, so a name without a NUL cannot run on into
  // other memory.
  const void* nul = std::memchr(text, '\0', name.size());
  std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : name.size();
  return std::string_view(text, length);
}

bool ChangeRecord::has_valid_name() const {
  std::string_view text = name_text();
  // A name without a NUL has length 52 and so fails the upper limit.
  return !text.empty() && text.size() <= kMaxUserNameLength;
}

ChangeRecord decode_change_record(std::span<const std::uint8_t, kChangeRecordSize> bytes) {
  ChangeRecord record;
  record.status = get_u16(bytes, kChangeStatusOffset);
  std::copy_n(bytes.begin() + 2, 2, record.bytes_2_3.begin());
  record.security_level = bytes[kChangeSecurityOffset];
  std::copy_n(bytes.begin() + 5, 3, record.bytes_5_7.begin());
  std::copy_n(bytes.begin() + kChangeNameOffset, kChangeNameWidth, record.name.begin());
  record.record_number = get_u16(bytes, kChangeRecordNumberOffset);
  return record;
}

std::array<std::uint8_t, kChangeRecordSize> encode_change_record(const ChangeRecord& record) {
  std::array<std::uint8_t, kChangeRecordSize> bytes{};
  put_u16(bytes, kChangeStatusOffset, record.status);
  std::copy(record.bytes_2_3.begin(), record.bytes_2_3.end(), bytes.begin() + 2);
  bytes[kChangeSecurityOffset] = record.security_level;
  std::copy(record.bytes_5_7.begin(), record.bytes_5_7.end(), bytes.begin() + 5);
  std::copy(record.name.begin(), record.name.end(), bytes.begin() + kChangeNameOffset);
  put_u16(bytes, kChangeRecordNumberOffset, record.record_number);
  return bytes;
}

}  // namespace orvane
