// Reads an archive through QUELM's archive reader, as the proofs do, and prints how many
// entries it read, the processor time the read took and the program's peak resident memory:
// `quelm_bench_read headers|data ARCHIVE [host|libarchive|zip]`.  The reader is the one the
// programs use (host) unless named.  For timing the readers against each other and against
// the archivers' own listings and tests.

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/posix_host.h"

namespace {

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const char* which = argc == 4 ? argv[3] : "host";
  std::unique_ptr<quelm::ArchiveReader> reader;
  if (std::strcmp(which, "host") == 0) reader = quelm::make_posix_archive_reader();
  if (std::strcmp(which, "libarchive") == 0) reader = quelm::make_libarchive_reader();
  if (std::strcmp(which, "zip") == 0) reader = quelm::make_zip_reader();
  if ((argc != 3 && argc != 4) || !reader ||
      (std::strcmp(argv[1], "headers") != 0 && std::strcmp(argv[1], "data") != 0)) {
    std::fprintf(stderr, "usage: %s headers|data ARCHIVE [host|libarchive|zip]\n", argv[0]);
    return 2;
  }
  const auto pass =
      std::strcmp(argv[1], "data") == 0 ? quelm::ArchivePass::data : quelm::ArchivePass::headers;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  long entries = 0;
  const auto read = reader->read(argv[2], pass, [&](const quelm::ArchivedEntry&) { ++entries; });
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  if (!read.ok) {
    std::fprintf(stderr, "%s: %s\n", read.entry.c_str(), read.error.c_str());
    return 1;
  }
  std::printf("%ld entries, %.3f s processor time, %ld KiB peak resident memory\n", entries,
              cpu_seconds(after) - cpu_seconds(before), after.ru_maxrss);
  return 0;
}
