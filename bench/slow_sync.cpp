// A disk whose every sync costs 10 ms, as on an SD card or a spinning disk:
// preloaded (LD_PRELOAD), it sleeps in fsync and fdatasync before the real
// call. SLOW_SYNC_MS sets another cost.
#include <dlfcn.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace {

void sleep_a_sync() {
  const char* setting = std::getenv("SLOW_SYNC_MS");
  const long ms = setting ? std::atol(setting) : 10;
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto next = real<int (*)(int)>("fsync");
  sleep_a_sync();
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static auto next = real<int (*)(int)>("fdatasync");
  sleep_a_sync();
  return next(fd);
}
