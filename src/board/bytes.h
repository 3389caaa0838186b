// Little-endian fixed-width integers in file bytes, least-significant byte first.
#pragma once

#include <cstdint>
#include <span>

namespace orvane {

inline std::uint16_t get_u16(std::span<const std::uint8_t> b, std::size_t at) {
  // Both at and at + 1 must lie inside b; nothing here checks it.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  // Widened to 32 bits first, since a top byte of 0x80 or more shifted by 24 does not fit a signed
  // int.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline void put_u16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t value) {
  b[at] = static_cast<std::uint8_t>(value);
  b[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t value) {
  // Byte i takes the bits from 8 * i up, so 300 is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace orvane
