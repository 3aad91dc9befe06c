#pragma once
// How the tests read an archive whole with a reader, and print a reader's entry when an
// expectation about it fails.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "host/archive_reader.h"

namespace quelm {

/// How a read ended, and the entries handed before it ended; their solid blocks apart, as
/// only some readers tell them.
struct Listing {
  ArchiveRead read;
  std::vector<ArchivedEntry> entries;
  std::vector<int64_t> blocks;
};

inline Listing list(ArchiveReader& reader, const std::filesystem::path& archive,
                    ArchivePass pass = ArchivePass::headers) {
  Listing out;
  out.read = reader.read(archive.string(), pass, [&](const ArchivedEntry& e) {
    out.entries.push_back(e);
    out.blocks.push_back(e.block);
    out.entries.back().block = -1;
  });
  return out;
}

inline void PrintTo(const ArchivedEntry& e, std::ostream* os) {
  *os << "{\"" << e.name << "\" type " << static_cast<int>(e.type) << " size " << e.size
      << (e.sized ? "" : " unsized") << " mode " << std::oct << e.mode << std::dec << " uid "
      << e.uid << " gid " << e.gid << " time " << e.modified_ns << " -> \"" << e.link_target
      << "\"}";
}

}  // namespace quelm
