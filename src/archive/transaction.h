#pragma once
// Moving files between an archive and the work directory so that no fault at any moment
// costs a file: the archive under its real name is complete or absent, a file leaves the work
// directory only when a complete archive holding it is in place, and the archive is deleted
// after unpacking only when every entry it lists is on disk at its listed size.
//
// Unpacking: the kind's archiver unpacks into a fresh staging directory inside the work
// directory; every entry of the archive is checked there, as the host's archive reader reads
// the archive (and then nothing else may be there but the directories on the way, and an
// entry the unpacker wrote under another name is put back under its own) or, for a format
// the reader does not read, as the archiver lists it; the staging files are flushed to disk
// and moved into the work directory by renames (merged into directories that are there,
// replacing a link entry itself and never writing through it); only then is the archive
// deleted.  Packing: the packer writes a temporary archive beside the real one, with its own
// temporary files in a directory that no packer packs; the archive reader reads all of it and
// checks every entry's data (or the archiver tests it, and the reader reads its headers or the
// archiver lists it), and it must hold every file packed; it is flushed and renamed into place;
// only then do the kinds that move their files remove exactly what the archive holds.
//
// Each kind supplies only its command lines, how its archive is read and which files it packs.
// What a killed run leaves (the transaction's directory, a temporary archive) is removed by the
// next run that unpacks or packs the archive, and is never packed or taken for the archive.

#include <optional>
#include <string>
#include <string_view>

namespace quelm {

struct System;
struct KindSpec;

/// Where a transaction stopped and why, for the caller to report.
struct StepFailure {
  enum class Step {
    find_paths,      ///< The archive's name leads nowhere on this host.
    make_dirs,       ///< The transaction's directories.
    proof_listing,   ///< The archiver that lists the archive for the proof.
    unpack,          ///< The unpacker.
    read_listing,    ///< The proof listing is not the kind's.
    read_archive,    ///< The archive reader cannot read the archive whole.
    cannot_unpack,   ///< The archive holds an entry its unpacker cannot write.
    check_entry,     ///< A listed entry is not on disk as listed, or an unlisted one is.
    clear_set_id,    ///< Taking the set-ID bits off a file whose owner was not given back.
    flush,           ///< Flushing files to disk.
    move_in,         ///< Moving an unpacked entry into the work directory.
    archive_leaves,  ///< Removing or keeping aside the unpacked archive.
    file_list,       ///< Writing the list of files for the packer.
    copy_archive,    ///< Copying the archive the packer adds to.
    pack,            ///< The packer.
    test_archive,    ///< The archiver's test of the temporary archive.
    proof,           ///< The temporary archive's listing lacks a packed file.
    rename_archive,  ///< The temporary archive taking the archive's name.
    not_ours,        ///< The user's entry has the name of QUELM's own directory.
    unreadable,      ///< An entry to pack that this process may not read.
    not_an_archive,  ///< What is under the archive's name to pack over is no archive of the kind.
    nothing_to_pack, ///< The packer would take nothing, and it writes no empty archive.
  };
  Step step = Step::find_paths;
  std::string file;              ///< The file or directory the step worked on.
  std::string program;           ///< The archiver the step ran; empty when it ran none.
  std::optional<int> exit_code;  ///< Its exit code; nothing when it could not be started.
  /// The system's reason when the file system refused, the archive reader's words when it
  /// could not read the archive, or why what was unpacked is not what the archive holds.
  std::string error;
  /// The file system refused for want of room (or of the user's quota).
  bool out_of_room = false;
  bool archive_in_place = true;  ///< The archive is under its real name as it was.
  bool files_in_place = true;    ///< The work directory's files are as they were.
  /// A kept archive that stays beside the files after a packing stopped: its name in the work
  /// directory.
  std::string kept_archive;
};

/// Unpacks the kind's archive into the work directory (the current directory) and deletes the
/// archive; on a failure the archive stays, the staging files go, and the work directory's
/// files are as they were unless the failure came while they were being moved in.  Nothing
/// when it is done.
std::optional<StepFailure> unpack_in_transaction(System& sys, const KindSpec& kind);

/// What a look at the work directory does with what a killed run left there.
enum class Leftovers {
  clear,  ///< Removes it first, as an unpacking or a packing does.
  keep,   ///< Leaves it, and answers no where the transaction's directory is there.
};

/// True when unpacking the kind's archive would run no archiver and need no room: the work
/// directory already holds exactly the tree the archive in place was packed from.  Leaves
/// the archive and the work directory as they are (but for `leftovers`).
bool unpacking_needless(System& sys, const KindSpec& kind, Leftovers leftovers);

/// Packs the work directory (the current directory) into the kind's archive with the method
/// text the kind's packing step chose; on any failure the temporary archive goes and every
/// file stays.  When the work directory is exactly as it was right after the archive was
/// unpacked and the method is the one the kept archive was made with, the kept archive is
/// put back instead; when only a few of its entries changed, the kept archive is moved to the
/// temporary archive's name and updated with them, the data of what the update wrote is
/// checked (by the archive reader as it reads the archive, or where it cannot, by the kind's
/// test of those entries), and it is proved and renamed as a packed one would be (packing in
/// full when the update fails).  A kept archive that can serve neither goes before the tree is
/// packed in full (kept.h, drop_outgrown_kept).  Nothing when it is done.
std::optional<StepFailure> pack_in_transaction(System& sys, const KindSpec& kind,
                                               std::string_view method);

/// For a run that uses files another run unpacked (the network edition): no kept archive of
/// the work directory is put back, every kind's is packed anew, and no archive is taken for
/// unpacked already.  That run may be on another
/// machine, whose view of the files' times can lag behind the changes made here.
void forget_unpacked_trees(System& sys);

}  // namespace quelm
