// Memory that runs out: preloaded (LD_PRELOAD), malloc succeeds
// FAIL_MALLOC_AFTER times and then fails for good, as on a host out of
// memory. Without the setting it never fails.
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

long left = -2;  // -2: not read yet; -1: never fail

}  // namespace

extern "C" void* malloc(std::size_t size) {
  if (left == -2) {
    const char* setting = std::getenv("FAIL_MALLOC_AFTER");
    left = setting ? std::atol(setting) : -1;
  }
  if (left == 0) return nullptr;
  if (left > 0) --left;
  return __libc_malloc(size);
}
