#pragma once
// Reading an ARJ archive's headers without arj, front to back through a small buffer, the data
// skipped: the entries that arj's own listing gives, in a few milliseconds where the listing
// takes seconds.  What the reader cannot pin down it leaves to arj's listing.

#include <functional>
#include <string>

#include "host/archive_reader.h"

namespace quelm {

/// How a read of an ARJ archive's headers ended.
enum class ArjOutcome {
  read,         ///< Every entry was handed on.
  damaged,      ///< A header is damaged or cut off, or the archive cannot be read alone.
  left_to_arj,  ///< The archive holds what this reader does not read; arj's listing must.
};

struct ArjRead {
  ArjOutcome outcome = ArjOutcome::damaged;
  /// Where not read: the entry concerned, empty where it is the archive's own header, the
  /// file itself, or a header whose place holds no header.
  std::string entry;
  /// Where not read: why, in plain words; never empty then.
  std::string why;
};

/// Reads the headers of the ARJ archive at the host path `path`, checking each header's CRC-32,
/// and hands each entry to `each` in the archive's order, as ArchiveReader gives entries: a
/// file (binary or text), a directory (its name ending in '/'), or a second name of a file
/// (ArchivedType::hard_link, unsized, `link_target` the name it shares the file with).  Stops
/// at the first header that is damaged or that it leaves to arj; the entries handed before
/// it are then no listing of the whole archive.
ArjRead read_arj_headers(const std::string& path,
                         const std::function<void(const ArchivedEntry&)>& each);

}  // namespace quelm
