#pragma once
// The kept archive and its record.  Right after unpacking, an archive that QUELM packed with
// a known method is kept aside with a record of the tree unpacked from it; a run that changes
// nothing puts it back instead of packing anew.  The record also keeps the archive's spelling
// and how it was packed, for the runs after.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/transaction.h"
#include "archive/work_tree.h"
#include "host/storage.h"

namespace quelm {

struct Paths;

/// What the disk space check counts of an archive: its entries other than directories, and the
/// bytes of its files.
struct ArchiveTotals {
  int64_t files = 0;
  int64_t bytes = 0;
  /// Counts one listed entry.
  void add(const ListedEntry& e);
  bool operator==(const ArchiveTotals&) const = default;
};

/// Which tree of the work directory a record holds.
enum class RecordedTree {
  none,
  /// The packed entries right after the archive was unpacked: they pair with the kept archive.
  unpacked,
  /// The packed entries that the archive in place was packed from (or put back over), which a
  /// kind that leaves its files left in the work directory.
  packed,
};

struct KeptRecord {
  std::string path;  ///< The archive's host path, in the spelling it had.
  /// The file that `method` made, as it was when recorded (the kept archive when the tree is
  /// the unpacked one).
  std::optional<EntryStat> archive;
  int method_kind = 0;  ///< The number of the kind that packed it; 0: not known.
  std::string method;
  /// The archive's mode when it was unpacked, for the archive packed in its place.
  std::optional<FileMode> mode;
  /// What `archive` holds, as its proof counted it: the next run's disk space check need not
  /// read an archive that is still that file.
  std::optional<ArchiveTotals> totals;
  /// The packed entries of the work directory the record holds, in the order of the walk; they
  /// are read from its file when they are compared.
  RecordedTree tree = RecordedTree::none;
};

/// The record; nothing when there is none or it is not whole (cut short; the lines of its tree
/// are looked at when the tree is compared).
std::optional<KeptRecord> read_record(System& sys, const std::string& path);

/// Writes the record whole or not at all: a temporary, flushed, then renamed over the old one.
/// With a tree named in `r.tree`, the entries of `tree` are that tree.
bool write_record(System& sys, const Paths& p, const KeptRecord& r, PackedTree* tree = nullptr);

/// The archive leaves its real name once its files are in place.  When this archive was
/// packed by QUELM with a method that is known, and the work directory's packed entries are
/// exactly the archive's, it is kept aside with a record of those entries, so that a run that
/// changes nothing can put it back; otherwise it is deleted.  Either way the record keeps its
/// spelling for the run that packs.  The entries below what the move took whole are as
/// `moved` read them, where it is given.  False, with the file in `why`, when the archive
/// stays.
bool archive_leaves(System& sys, const KindSpec& kind, const Paths& p,
                    const ListedInWalkOrder& listed, StepFailure* why,
                    const MovedWhole* moved = nullptr);

/// The mode for the archive that a packing puts in place: the kept archive's, or the one the
/// archive had when it was unpacked; nothing when neither is known.
std::optional<FileMode> replaced_mode(System& sys, const Paths& p);

/// After an archive took its real name: the record of how it was packed, and the kept
/// archives of every kind of this archive go (their files are in this one now).  `stays`, for
/// a kind that leaves its files, is the tree packed when the archive holds exactly its names:
/// the record holds it too, past a change time later than any of its entries has, so that the
/// next unpacking of this archive over this tree as it is need not run.
void note_packed(System& sys, const KindSpec& kind, const Paths& p, std::string_view method,
                 const std::optional<ArchiveTotals>& totals, PackedTree* stays = nullptr);

/// Before an unpacking (the transaction's directory made): when keeping is on, the archive in
/// place is the file the record says was packed from the work directory with a known method of
/// the kind, and the work directory's packed entries are exactly the recorded tree (the same
/// names, types, inodes, sizes, modification and change times), the archive leaves as it does
/// after an unpacking, kept aside with a record of that tree, and true: the unpacking is done.
/// False, with the archive in place, in every other case and on any failure.
bool leaves_without_unpacking(System& sys, const KindSpec& kind, const Paths& p);

/// The first half of leaves_without_unpacking: true when the archive in place and the work
/// directory are as its record says they were packed, so that unpacking would run no archiver.
/// Changes nothing but the transaction's directory (made before, as for an unpacking).
bool packed_tree_is_in_place(System& sys, const KindSpec& kind, const Paths& p);

/// What the record says the kind's archive holds, while the archive in place is the file it
/// recorded; nothing otherwise.
std::optional<ArchiveTotals> recorded_totals(System& sys, const KindSpec& kind);

/// The record of the kept archive when this run may make the archive from it: the archive is
/// not in place, the record holds the tree unpacked from the kept archive and the kept archive
/// is the one recorded, and this run packs the kind with the method it was made with.
std::optional<KeptRecord> usable_kept(System& sys, const KindSpec& kind, const Paths& p,
                                      std::string_view method);

/// Puts the kept archive back in place when the work directory's packed entries are exactly
/// as recorded right after it was unpacked (a write, rename, link or delete changes a change
/// time, which no program can set back: where one can, no tree is recorded); the kinds that
/// move their files then remove them.
/// False when the archive is to be made anew.
bool put_back_kept(System& sys, const KindSpec& kind, const Paths& p, std::string_view method,
                   const KeptRecord& kept, PackedTree& now);

/// Before the work directory is packed in full from a usable kept archive's record `kept`
/// (which could not be put back or updated): when every entry of the tree recorded with it is
/// still in the work directory (`now`, its packed entries) as the same type of entry, the
/// kept archive holds only older states of files that are all there and goes, so that its
/// room is the packing's.  It could serve no later run: a change time never goes back, so the
/// tree is never again the one recorded.  Otherwise it stays.
void drop_outgrown_kept(System& sys, const Paths& p, const KeptRecord& kept, PackedTree& now);

/// Above this many entries written by an update, its proof checks the data of every entry (of
/// ARJ, arj tests the written ones): the names of the written ones are held in memory while the
/// archive is read.  Of a kind whose archiver packs again the solid blocks it takes an entry
/// out of, above this many entries removed and written the tree is packed in full: their names
/// are held while the kept archive's blocks are read.
inline constexpr size_t kMostNamesChecked = 4096;

/// What the kept archive needs to hold the work directory's packed entries: the
/// names to remove from it (directories with the kind's mark), one to a line of the list
/// `Paths::removed_list`, and the names to add to it, in `Paths::added_list`; how many each.
struct KeptChanges {
  size_t removed = 0;
  size_t added = 0;
  /// The entries named in Paths::written_list: what is added, all below a directory that is
  /// added whole, and of a kind that packs solid blocks again, the other entries of each block
  /// that loses an entry.  The proof checks their data; the other entries are copied from the
  /// kept archive, whose data was checked when it was packed.
  size_t written = 0;
};

/// The changes since the kept archive was unpacked; nothing when the kind cannot be updated,
/// when a name cannot stand on a line of a list, or when so much changed that packing in full
/// costs less.  An entry that is there and was there counts as changed when its type, inode,
/// size, modification or change time differs; a directory that is still a directory keeps its
/// entry.  Nothing too when the lists cannot be written or the record's tree read whole.
std::optional<KeptChanges> kept_changes(System& sys, const KindSpec& kind, const Paths& p,
                                        const KeptRecord& kept, PackedTree& now);

/// True when the entries are exactly the archive's: the same names, each of the same type.
bool tree_is_the_archive(PackedTree& tree, ListedTree& listed);

}  // namespace quelm
