// Loaded into a run with LD_PRELOAD by the end-to-end tests, to hold the run at one moment:
// right after the run deletes the file whose name is in QUELM_TEST_PAUSE_UNLINK (the first
// time only), it creates QUELM_TEST_PAUSE_DIR/unlinked and waits for
// QUELM_TEST_PAUSE_DIR/unlink-go, at most 60 seconds, before it goes on.

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool paused_once = false;

bool names(const char* path, const char* name) {
  const size_t path_length = std::strlen(path);
  const size_t name_length = std::strlen(name);
  return path_length >= name_length + 1 &&
         std::strcmp(path + path_length - name_length, name) == 0 &&
         path[path_length - name_length - 1] == '/';
}

void hold(const std::string& dir) {
  const int made = open((dir + "/unlinked").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made >= 0) close(made);
  const std::string go = dir + "/unlink-go";
  for (int waited_ms = 0; waited_ms < 60'000 && access(go.c_str(), F_OK) != 0; waited_ms += 10) {
    const timespec step{0, 10'000'000};
    nanosleep(&step, nullptr);
  }
}

}  // namespace

extern "C" int unlink(const char* path) {
  using Unlink = int (*)(const char*);
  static const auto real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
  const int result = real(path);
  const char* name = std::getenv("QUELM_TEST_PAUSE_UNLINK");
  const char* dir = std::getenv("QUELM_TEST_PAUSE_DIR");
  if (!paused_once && name && dir && names(path, name)) {
    paused_once = true;
    hold(dir);
  }
  return result;
}
