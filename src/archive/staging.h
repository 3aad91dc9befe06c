#pragma once
// The staging directory once the unpacker has written it: the archive's listing in walk order,
// the steps that put right what the unpacker wrote otherwise than the archive holds it, the
// proof that compares the listing with a walk of the directory, and the move into the work
// directory.  Nothing is held for each entry of the tree but what a walk holds of the
// directories it is below, and the few entries (links, second names, names written otherwise)
// that the steps before the proof need.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/entry_spool.h"
#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/work_tree.h"
#include "host/archive_reader.h"
#include "host/storage.h"

namespace quelm {

struct Paths;
struct StepFailure;

/// An entry of a listing and its place in the archive's order.
struct Placed {
  ListedEntry entry;
  uint64_t order = 0;
};

/// An archive's listing for its unpacking, in walk order, in spool files of the transaction's
/// directory (removed when it goes), read as often as the steps need.  While it is put in
/// order, what the steps before the proof need is noted.
class StagedListing {
 public:
  StagedListing(Storage& storage, const KindSpec& kind, std::string dir);
  StagedListing(const StagedListing&) = delete;
  StagedListing& operator=(const StagedListing&) = delete;

  /// An entry, in the listing's order; false when the spool cannot be written (errno says why).
  bool add(ListedEntry&& e) { return add(e, count_); }
  /// An entry at its place `order` in the archive's order.
  bool add(const ListedEntry& e, uint64_t order);
  /// After the last entry: puts them in walk order and notes what the steps need; false when
  /// the spool cannot be written or read back.
  bool sort();
  /// The listing with the names on disk that `names` gives back to the entries, sorted.
  bool restored(const ReadNames& names, StagedListing& out);

  /// Hands each entry in walk order (equal names in the archive's order) to `each` until a
  /// call returns false; false when the spool cannot be read back.
  bool each(const std::function<bool(const ListedEntry& e, uint64_t order)>& each);
  /// The same, for the steps that know nothing of the places.
  ListedInWalkOrder in_walk_order();
  uint64_t count() const { return count_; }
  const KindSpec& kind() const { return kind_; }

  /// The first entry (in the archive's order) that the kind's unpacker cannot write, and why.
  struct Refused {
    std::string name;
    Fixed reason;
  };
  std::optional<Refused> cannot_unpack;
  /// The first entry that an unpacker would write through a link the archive holds: one below
  /// a listed link, or a second entry under a link's name.
  std::optional<std::string> through_link;
  /// QUELM's own record: the first entry under its name, where the kind's record carries any.
  std::optional<Placed> record;
  /// The links, in the archive's order, where the kind's unpacker rebases absolute targets.
  std::vector<Placed> links;
  /// The entries that the unpacker writes under another name (KindSpec::written_name), in
  /// the archive's order, and which of the names they are written under an entry is listed
  /// under.
  std::vector<Placed> rewritten;
  std::unordered_set<std::string> written_listed;
  /// The second names of files, and the names they name.
  std::vector<Placed> second_names;
  std::unordered_set<std::string> named;

 private:
  const KindSpec& kind_;
  SortedSpool spool_;
  uint64_t count_ = 0;
  std::unordered_set<std::string> written_;  ///< The names `rewritten` are written under.
};

/// The entry of that name below `root` as a walk finds it (every directory on the way a real
/// one, never a link); type none where there is none, and for a name no walk gives (absolute,
/// an empty component, "." or "..").
EntryStat walked_entry(Storage& storage, const std::string& root, std::string_view name);

/// True when the entry is below `root` as listed: found as a walk finds it, of the listed
/// type, a file at its listed size, a second name of a file the same file as the entry it
/// names.
bool walked_as_listed(Storage& storage, const std::string& root, const ListedEntry& e);

/// Calls each(name, stat) for every entry below `root`, in walk order, names relative to it:
/// each directory is read once and sorted, and held only while the walk is below it; a link
/// is an entry, never followed.
void walk_in_order(Storage& storage, const std::string& root,
                   const std::function<void(std::string_view name, const EntryStat& stat)>& each);

/// Puts each listed entry that the unpacker wrote under another name back under its own name
/// in the staging directory.  False, with the entry in `why` (and `reason` or the system's
/// reason), when such an entry cannot be put back: it would go to another directory, its
/// written name is another entry's too, or the rename fails.
bool put_back_written_names(Storage& storage, const Paths& p, const StagedListing& listed,
                            std::string_view reason, StepFailure* why);

/// Gives every listed link whose target the unpacker put below the staging directory (an
/// absolute target it rebased) its absolute target back.  False, with the link in `why`, when
/// one cannot be written again.
bool restore_absolute_links(Storage& storage, const Paths& p, const StagedListing& listed,
                            StepFailure* why);

/// After the move into the work directory: gives each directory that the archive at `p.archive`
/// holds with its mode recorded that mode, where the one on disk differs, the deepest first,
/// so that a directory that lets nobody in (0, 0555 for a user other than root) is closed
/// only once everything below it is written and moved.  The names of `moved` are forgotten
/// when a mode was given: those directories' entries changed since the walk that read them.
/// As the unpacker's own work, it gives what it can: a directory whose mode does not take,
/// or an archive it cannot read again, leaves the directories as the unpacker wrote them.
void give_directory_modes(Storage& storage, ArchiveReader& reader, const Paths& p,
                          MovedWhole& moved);

/// What the proof of the staging directory found.
struct StagedProof {
  /// The first entry, in the archive's order, not there as listed.
  std::optional<std::string> missing;
  /// With `exact`, the first entry there, in walk order, that the listing neither holds nor
  /// needs as a directory on the way to one it holds.
  std::optional<std::string> unlisted;
  bool holds() const { return !missing && !unlisted; }
  /// With `clear_set_id`, the first regular file whose set-ID bits could not be taken off,
  /// and the system's reason.
  struct SetIdKept {
    std::string name;
    std::string error;
  };
  std::optional<SetIdKept> set_id_kept;
};

/// Compares the staging directory with the listing, less its entry at `left_out` (QUELM's
/// own record) and with `extra` besides (what the record made): `extra`'s files count only
/// where the listing holds no entry of their name.  With `names`, every name on disk is noted
/// in it; with `walked`, every directory as the proof's walk read it.  False when the listing
/// cannot be read back.  With `clear_set_id`, the walk takes the set-user-ID and
/// set-group-ID bits off every regular file that has them as it reads the file's directory
/// (directories keep theirs), so that `walked` holds each file as it is then.
bool prove_staged(Storage& storage, const std::string& staging, StagedListing& listed,
                  std::optional<uint64_t> left_out, std::vector<ListedEntry> extra, bool exact,
                  bool clear_set_id, ReadNames* names, ReadDirs* walked, StagedProof& found);

/// Moves everything below the staging directory's `relative` into the work directory's, by
/// renames, one directory at a time.  A directory that is there (a real one, not a link) is
/// merged into, and then gets the staged directory's time back (the renames into it changed
/// its own); a file or link that is there is replaced by the entry itself.  False, with the
/// file in `why`, when a file of the archive would replace a directory of the work directory,
/// would take the name of the transaction's own files, or could not be moved.  With `moved`,
/// each directory moved whole by one rename is named in it (all of them forgotten when they
/// are many).
bool merge(Storage& storage, const Paths& p, const std::string& relative, StepFailure* why,
           MovedWhole* moved = nullptr);

}  // namespace quelm
