// Reads an archive through QUELM's archive reader, as the proofs do, and prints how many
// entries it read: `quelm_bench_read headers|data ARCHIVE`.  For timing the reader against
// the archivers' own listings and tests.

#include <cstdio>
#include <cstring>

#include "host/posix_host.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "headers") != 0 && std::strcmp(argv[1], "data") != 0)) {
    std::fprintf(stderr, "usage: %s headers|data ARCHIVE\n", argv[0]);
    return 2;
  }
  const auto pass =
      std::strcmp(argv[1], "data") == 0 ? quelm::ArchivePass::data : quelm::ArchivePass::headers;
  long entries = 0;
  const auto read = quelm::make_libarchive_reader()->read(
      argv[2], pass, [&](const quelm::ArchivedEntry&) { ++entries; });
  if (!read.ok) {
    std::fprintf(stderr, "%s: %s\n", read.entry.c_str(), read.error.c_str());
    return 1;
  }
  std::printf("%ld entries\n", entries);
  return 0;
}
