#pragma once
// How the tests read an archive whole with a reader, make the archives the damage tests
// change, and print a reader's entry when an expectation about it fails.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/archive_reader.h"
#include "support/e2e.h"

namespace quelm {

/// How a read ended, and the entries handed before it ended; their solid blocks, and whether
/// each records its owner and its mode, apart, as only some readers tell them.
struct Listing {
  ArchiveRead read;
  std::vector<ArchivedEntry> entries;
  std::vector<int64_t> blocks;
  std::vector<bool> owners_recorded;
  std::vector<bool> modes_recorded;
};

inline Listing list(ArchiveReader& reader, const std::filesystem::path& archive,
                    ArchivePass pass = ArchivePass::headers) {
  Listing out;
  out.read = reader.read(archive.string(), pass, [&](const ArchivedEntry& e) {
    out.entries.push_back(e);
    out.blocks.push_back(e.block);
    out.owners_recorded.push_back(e.owner_recorded);
    out.modes_recorded.push_back(e.mode_recorded);
    out.entries.back().block = -1;
    out.entries.back().owner_recorded = true;
    out.entries.back().mode_recorded = true;
  });
  return out;
}

/// `count` numbered lines of text: the data of the entry that a damage test changes.
inline std::string payload_lines(int count) {
  std::string payload;
  for (int i = 0; i < count; ++i) payload += "payload line " + std::to_string(i) + "\n";
  return payload;
}

/// The tree a damage test packs, `dir`/tree: a good file beside the payload, named `name`.
inline void write_damage_tree(const testing::TempDir& dir, const std::string& payload,
                              const std::string& name = "payload.txt") {
  std::filesystem::create_directories(dir / "tree");
  testing::write_file(dir / "tree" / "good.txt", "good\n");
  testing::write_file(dir / "tree" / name, payload);
}

inline void PrintTo(const ArchivedEntry& e, std::ostream* os) {
  *os << "{\"" << e.name << "\" type " << static_cast<int>(e.type) << " size " << e.size
      << (e.sized ? "" : " unsized") << " mode " << std::oct << e.mode << std::dec << " uid "
      << e.uid << " gid " << e.gid << " time " << e.modified_ns << " -> \"" << e.link_target
      << "\"}";
}

}  // namespace quelm
