// A disk whose every sync costs 10 ms, as on an SD card or a spinning disk:
// preloaded (LD_PRELOAD), it sleeps in fsync and fdatasync before the real
// call. SLOW_SYNC_MS sets another cost; SLOW_SYNC_FILE, a file name, slows
// only the syncs of files of that name.
#include <dlfcn.h>
#include <time.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// True when the syncs of `fd` are to be slow.
bool slowed(int fd) {
  const char* only = std::getenv("SLOW_SYNC_FILE");
  if (!only || !*only) return true;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* name = std::strrchr(path, '/');
  return std::strcmp(name ? name + 1 : path, only) == 0;
}

void sleep_a_sync(int fd) {
  if (!slowed(fd)) return;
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
  sleep_a_sync(fd);
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static auto next = real<int (*)(int)>("fdatasync");
  sleep_a_sync(fd);
  return next(fd);
}
