// Preloaded into quelm-su by bench/peak_memory.py: when the program ends, its own peak resident
// memory (VmHWM of /proc/self/status, in KiB; the archivers it started are not counted) is
// written to the file that QUELM_BENCH_PEAK names.  Not getrusage's ru_maxrss: that keeps the
// peak of the process image that exec replaced, and a starter that forks or vforks from a large
// process (Python's subprocess) would be measured instead.  Both variables leave the
// environment at start, so that no program it starts is measured too.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/// Plain bytes: a string object would be destroyed at exit before finish() runs.
char g_out_path[4096];

__attribute__((constructor)) void start() {
  if (const char* path = std::getenv("QUELM_BENCH_PEAK")) {
    std::strncpy(g_out_path, path, sizeof g_out_path - 1);
  }
  unsetenv("QUELM_BENCH_PEAK");
  unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) void finish() {
  if (g_out_path[0] == '\0') return;
  long peak_kb = -1;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (peak_kb < 0 && std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmHWM: %ld kB", &peak_kb) != 1) peak_kb = -1;
    }
    std::fclose(status);
  }
  if (peak_kb < 0) return;
  if (FILE* f = std::fopen(g_out_path, "w")) {
    std::fprintf(f, "%ld\n", peak_kb);
    std::fclose(f);
  }
}

}  // namespace
