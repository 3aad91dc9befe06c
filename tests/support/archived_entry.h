#pragma once
// How the tests print an archive reader's entry when an expectation about it fails.

#include <ostream>

#include "host/archive_reader.h"

namespace quelm {

inline void PrintTo(const ArchivedEntry& e, std::ostream* os) {
  *os << "{\"" << e.name << "\" type " << static_cast<int>(e.type) << " size " << e.size
      << (e.sized ? "" : " unsized") << " mode " << std::oct << e.mode << std::dec << " uid "
      << e.uid << " gid " << e.gid << " time " << e.modified_ns << " -> \"" << e.link_target
      << "\"}";
}

}  // namespace quelm
