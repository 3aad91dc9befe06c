// Loaded into a run with LD_PRELOAD by the end-to-end tests, to hold the run at one moment,
// the first time only: right after it deletes the file named in QUELM_TEST_PAUSE_UNLINK,
// right before it creates (exclusively) the file named in QUELM_TEST_PAUSE_CREATE, or in the
// parent right after the first fork() made once QUELM_TEST_PAUSE_DIR holds the file named in
// QUELM_TEST_PAUSE_FORK.  While held, it has created QUELM_TEST_PAUSE_DIR/held and waits for
// QUELM_TEST_PAUSE_DIR/go on, at most 60 seconds.
//
// QUELM_TEST_PAUSE_FORK is taken out of the environment as the library loads: the programs
// the run starts load it too, and they never hold at their own forks.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool held_once = false;

/// QUELM_TEST_PAUSE_DIR/QUELM_TEST_PAUSE_FORK as the run was started with it; empty: none.
const std::string fork_trigger = [] {
  const char* dir = std::getenv("QUELM_TEST_PAUSE_DIR");
  const char* name = std::getenv("QUELM_TEST_PAUSE_FORK");
  std::string trigger = dir != nullptr && name != nullptr ? std::string(dir) + "/" + name : "";
  unsetenv("QUELM_TEST_PAUSE_FORK");
  return trigger;
}();

/// True when `path`'s last component is the file named in the environment variable.
bool names(const char* path, const char* variable) {
  const char* name = std::getenv(variable);
  if (name == nullptr || path == nullptr) return false;
  const size_t path_length = std::strlen(path);
  const size_t name_length = std::strlen(name);
  return path_length >= name_length + 1 &&
         std::strcmp(path + path_length - name_length, name) == 0 &&
         path[path_length - name_length - 1] == '/';
}

void hold() {
  const char* dir = std::getenv("QUELM_TEST_PAUSE_DIR");
  if (held_once || dir == nullptr) return;
  held_once = true;
  using Open = int (*)(const char*, int, ...);
  static const auto real_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  const int made =
      real_open((std::string(dir) + "/held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made >= 0) close(made);
  const std::string go = std::string(dir) + "/go";
  for (int waited_ms = 0; waited_ms < 60'000 && access(go.c_str(), F_OK) != 0; waited_ms += 10) {
    const timespec step{0, 10'000'000};
    nanosleep(&step, nullptr);
  }
}

template <typename Open>
int open_with_hold(const char* symbol, const char* path, int flags, va_list rest) {
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, symbol));
  const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
  if ((flags & O_EXCL) != 0 && names(path, "QUELM_TEST_PAUSE_CREATE")) hold();
  return real(path, flags, mode);
}

}  // namespace

extern "C" int unlink(const char* path) {
  using Unlink = int (*)(const char*);
  static const auto real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
  const int result = real(path);
  if (names(path, "QUELM_TEST_PAUSE_UNLINK")) hold();
  return result;
}

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = open_with_hold<int (*)(const char*, int, ...)>("open", path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = open_with_hold<int (*)(const char*, int, ...)>("open64", path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" pid_t fork() {
  using Fork = pid_t (*)();
  static const auto real = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
  const pid_t pid = real();
  if (pid > 0 && !fork_trigger.empty() && access(fork_trigger.c_str(), F_OK) == 0) hold();
  return pid;
}
