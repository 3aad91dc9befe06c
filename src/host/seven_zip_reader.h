#pragma once
// Reading a 7-Zip archive's headers without 7z, in memory that does not grow with the entry
// count: the entries as libarchive gives them for a 7-Zip archive, the data skipped.  The
// data (and a symbolic link's target, which is an entry's data) libarchive reads.

#include <cstdint>
#include <functional>
#include <string>

#include "host/archive_reader.h"

namespace quelm {

/// How a read of a 7-Zip archive's headers ended.
enum class SevenZipOutcome {
  read,         ///< Every entry was handed on.
  damaged,      ///< The header is damaged, cut off, encrypted or packed in an unknown way.
  holds_links,  ///< An entry is a symbolic link, whose target is data: nothing was handed.
};

struct SevenZipRead {
  SevenZipOutcome outcome = SevenZipOutcome::damaged;
  /// Where damaged: the entry concerned, empty where it is the archive's own header.
  std::string entry;
  /// Where damaged: why, in plain words; never empty then.
  std::string why;
};

/// A decoded header up to this size is held in memory; a larger one is unpacked into an
/// unlinked temporary file and read from there a block at a time.
inline constexpr uint64_t kSevenZipHeaderInMemory = 256 * 1024;

/// Reads the headers of the 7-Zip archive at the host path `path`, checking the signature
/// header's CRC, the next header's CRC and, for a packed header, its CRC once unpacked, and
/// hands each entry to `each` in the archive's order.  The whole header is looked through
/// before the first entry is handed, so that a damaged structure or a symbolic link stops the
/// read before anything is handed; a damage found later stops it at the entry concerned.
/// A packed header larger than `most_in_memory` goes to a temporary file.
SevenZipRead read_seven_zip_headers(const std::string& path,
                                    const std::function<void(const ArchivedEntry&)>& each,
                                    uint64_t most_in_memory = kSevenZipHeaderInMemory);

}  // namespace quelm
