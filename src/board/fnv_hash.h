// FNV-1a, 64 bits: the same hash of the same bytes on every host and in
// every run, for keys the tool keeps (not for secrets).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvane {

class Fnv1a64 {
 public:
  void add(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
      hash_ ^= b;
      hash_ *= 0x100000001b3ULL;
    }
  }
  void add(std::string_view text) {
    for (const char c : text) {
      hash_ ^= static_cast<std::uint8_t>(c);
      hash_ *= 0x100000001b3ULL;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace orvane
