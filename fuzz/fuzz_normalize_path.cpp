// normalize_path on any text: it never fails, and never yields more than a
// DOS path can hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/board_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  std::string normalized = orvane::normalize_path(path);
  if (normalized.size() > orvane::kMaxPathLength) __builtin_trap();
  return 0;
}
