// Preloaded into quelm-su by bench/peak_memory.py: when the program ends, its own peak resident
// memory (getrusage's ru_maxrss, in KiB; the archivers it started are not counted) is written to
// the file that QUELM_BENCH_PEAK names.  Both variables leave the environment at start, so that
// no program it starts is measured too.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string& out_path() {
  static std::string path;
  return path;
}

__attribute__((constructor)) void start() {
  if (const char* path = std::getenv("QUELM_BENCH_PEAK")) out_path() = path;
  unsetenv("QUELM_BENCH_PEAK");
  unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) void finish() {
  if (out_path().empty()) return;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return;
  if (FILE* f = std::fopen(out_path().c_str(), "w")) {
    std::fprintf(f, "%ld\n", usage.ru_maxrss);
    std::fclose(f);
  }
}

}  // namespace
