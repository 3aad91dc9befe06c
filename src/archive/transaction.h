#pragma once
// Moving files between an archive and the work directory so that no fault at any moment
// costs a file: the archive under its real name is complete or absent, a file leaves the work
// directory only when a complete archive holding it is in place, and the archive is deleted
// after unpacking only when every entry it lists is on disk at its listed size.
//
// Unpacking: the kind's archiver unpacks into a fresh staging directory inside the work
// directory; every entry of the archiver's own listing is checked there; the staging files are
// flushed to disk and moved into the work directory by renames (merged into directories that
// are there, replacing a link entry itself and never writing through it); only then is the
// archive deleted.  Packing: the packer writes a temporary archive beside the real one, with its
// own temporary files in a directory that no packer packs; the archive is tested and its listing
// must hold every file packed; it is flushed and renamed into place; only then do the kinds that
// move their files remove exactly what the archive holds.
//
// Each kind supplies only its command lines, its listing format and which files it packs.
// What a killed run leaves (the transaction's directory, a temporary archive) is removed by the
// next run that unpacks or packs the archive, and is never packed or taken for the archive.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/storage.h"

namespace quelm {

struct System;
struct ArchiveKind;

/// One entry of an archive's listing, its name relative to the archive's root.
struct ListedEntry {
  std::string name;
  EntryType type = EntryType::file;
  int64_t size = 0;
  bool sized = true;  ///< False where the listing gives no size of its own (a tar hard link).
  bool operator==(const ListedEntry&) const = default;
};

/// Reads one archiver's listing line by line, as the archiver wrote it.
class ListingParser {
 public:
  virtual ~ListingParser() = default;
  virtual void line(std::string_view text) = 0;
  /// Called after the last line.
  virtual void finish() {}
  /// True when the listing had the shape of this archiver's listing: a listing that is not
  /// recognised proves nothing.
  bool recognised = false;
  std::vector<ListedEntry> entries;
};

/// The parser of kind 1 to 4's proof listing.
std::unique_ptr<ListingParser> make_listing_parser(int kind_number);

/// Unpacks the kind's archive into the work directory (the current directory) and deletes the
/// archive; false when anything failed, with the archive and the work directory's files as
/// they were and the staging files gone.
bool unpack_in_transaction(System& sys, const ArchiveKind& kind);

/// Packs the work directory (the current directory) into the kind's archive with the method
/// text the kind's packing step chose; on any failure the temporary archive goes and every
/// file stays.  When the work directory is exactly as it was right after the archive was
/// unpacked and the method is the one the kept archive was made with, the kept archive is
/// put back instead.
void pack_in_transaction(System& sys, const ArchiveKind& kind, std::string_view method);

/// For a run that uses files another run unpacked (the network edition): no kept archive of
/// the work directory is put back, every kind's is packed anew.  That run may be on another
/// machine, whose view of the files' times can lag behind the changes made here.
void forget_unpacked_trees(System& sys);

}  // namespace quelm
