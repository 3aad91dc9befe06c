#pragma once
// Reading an archive file directly, without an archiver program: the entries as the archive
// stores them, and optionally every entry's data, so that the format's own checksums are
// checked by a reader other than the program that wrote the archive.  Abstract so that tests
// can script what an archive holds.

#include <cstdint>
#include <functional>
#include <string>

namespace quelm {

enum class ArchivedType { file, directory, symlink, hard_link, other };

/// One entry as the archive's headers give it.
struct ArchivedEntry {
  /// The name's bytes exactly as stored, in UTF-8 where the format stores names as Unicode; no
  /// character is escaped or dropped.  A directory's name ends in '/'.  The ZIP format's
  /// reader takes a backslash for the directory separator '/', as DOS and Windows archivers
  /// wrote it, so a ZIP name never holds one.
  std::string name;
  ArchivedType type = ArchivedType::file;
  int64_t size = 0;
  bool sized = true;  ///< False where the header gives no size.
  uint32_t mode = 0;  ///< The permission bits (07777).
  /// False where the format may leave an entry's mode out and this one's is not there (a
  /// 7-Zip entry without the Unix bits): `mode` is then the reader's default for the type.
  bool mode_recorded = true;
  int64_t uid = 0;
  int64_t gid = 0;
  /// False where the format may leave an entry's owner and group out and this one's are not
  /// there (a ZIP entry without Info-ZIP's Unix owner field): uid and gid then say nothing,
  /// and an unpacker makes the file its own user's.
  bool owner_recorded = true;
  int64_t modified_ns = 0;  ///< Since the epoch; 0 where the header gives no time.
  /// The solid block (7-Zip's folder) whose data holds the entry's, counted from 0; -1 for an
  /// entry without data, and where the format or the reader has no blocks.
  int64_t block = -1;
  /// A symbolic link's target, or for a hard link the name of the entry it is a second name of.
  std::string link_target;
  bool operator==(const ArchivedEntry&) const = default;
};

/// What an archive holds and how far it could be read.
enum class ArchivePass {
  headers,  ///< Every entry's header; the data is skipped.
  data,     ///< Every entry's header and all its data, checked against the format's checksums.
};

/// The format an archive was read as.
enum class ArchiveFormat { none, arj, seven_zip, gzip_tar, zip, other };

/// How a read ended.
struct ArchiveRead {
  bool ok = false;
  /// Where `ok` is false: the name of the entry whose header or data failed, empty when the
  /// archive itself could not be opened or its next header not found.
  std::string entry;
  /// Where `ok` is false: the reading library's own words, never empty.
  std::string error;
  /// Where `ok` is true: the format the archive was read as.
  ArchiveFormat format = ArchiveFormat::none;
};

/// Of a data pass: whether the data of the entry with this header is read and checked.
using DataChoice = std::function<bool(const ArchivedEntry&)>;

class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;
  /// Reads the archive at the host path `path` front to back and hands each entry to `each`, in
  /// the archive's order; with ArchivePass::data an entry is handed only once its data has been
  /// read to the end and found intact.  Stops at the first entry that cannot be read (a damaged
  /// header, a failed checksum, an encrypted entry, a cut-off archive) and reports it; the
  /// entries handed before it were read whole.
  ArchiveRead read(const std::string& path, ArchivePass pass,
                   const std::function<void(const ArchivedEntry&)>& each) {
    return read(path, pass, each, {});
  }
  /// As above, but a data pass reads and checks the data only of the entries that `check`
  /// chooses (all when it is empty) and skips the others' data; every entry is still handed to
  /// `each` with its header, and a damaged entry that is not chosen may go unnoticed.
  virtual ArchiveRead read(const std::string& path, ArchivePass pass,
                           const std::function<void(const ArchivedEntry&)>& each,
                           const DataChoice& check) = 0;
};

}  // namespace quelm
