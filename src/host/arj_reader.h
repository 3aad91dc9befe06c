#pragma once
// Reading an ARJ archive without arj, front to back through a small buffer: its headers, the
// entries that arj's own listing gives, in a few milliseconds where the listing takes seconds;
// and the data of chosen files, unpacked and checked against their CRC-32 in a window of
// arj's size.  What the reader cannot pin down it leaves to arj's listing or test.

#include <functional>
#include <string>

#include "host/archive_reader.h"

namespace quelm {

/// How a read of an ARJ archive ended.
enum class ArjOutcome {
  read,  ///< Every entry was handed on (and the chosen files' data found intact).
  /// A header or a chosen file's data is damaged or cut off, or the archive cannot be read
  /// alone.
  damaged,
  /// The archive holds what this reader does not read; arj's listing (or test) must.
  left_to_arj,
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

/// As read_arj_headers, and unpacks the data of each file that `check` chooses (every file
/// where it is empty), handing the file on only once its data matches its header's CRC-32 and
/// size; the data of the others is skipped, so damage in it goes unnoticed.  An entry garbled
/// (encrypted) or of a multi-volume archive, which the headers reader takes for damage, this
/// leaves to arj, as it does a method it does not know.  Memory: one window of 26,624 bytes
/// and the Huffman tables.
ArjRead read_arj_data(const std::string& path, const DataChoice& check,
                      const std::function<void(const ArchivedEntry&)>& each);

}  // namespace quelm
