// Reads an archive through QUELM's archive reader, as the proofs do, and prints how many
// entries it read, the processor time the read took and the program's peak resident memory:
// `quelm_bench_read headers|data ARCHIVE [host|libarchive|zip|7z]`.  The reader is the one the
// programs use (host) unless named; the 7-Zip header reader (7z) reads headers only.  For
// timing the readers against each other and against the archivers' own listings and tests.

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/posix_host.h"
#include "host/seven_zip_reader.h"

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
  const bool seven_zip = std::strcmp(which, "7z") == 0;
  if ((argc != 3 && argc != 4) || (!reader && !seven_zip) ||
      (std::strcmp(argv[1], "headers") != 0 && std::strcmp(argv[1], "data") != 0) ||
      (seven_zip && std::strcmp(argv[1], "headers") != 0)) {
    std::fprintf(stderr, "usage: %s headers|data ARCHIVE [host|libarchive|zip|7z]\n", argv[0]);
    return 2;
  }
  const auto pass =
      std::strcmp(argv[1], "data") == 0 ? quelm::ArchivePass::data : quelm::ArchivePass::headers;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  long entries = 0;
  const auto count = [&](const quelm::ArchivedEntry&) { ++entries; };
  quelm::ArchiveRead read;
  if (seven_zip) {
    const quelm::SevenZipRead headers = quelm::read_seven_zip_headers(argv[2], count);
    read = {headers.outcome == quelm::SevenZipOutcome::read, headers.entry, headers.why};
  } else {
    read = reader->read(argv[2], pass, count);
  }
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
