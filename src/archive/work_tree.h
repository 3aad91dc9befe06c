#pragma once
// The work directory and the staging directory as trees: walking them, checking what an
// archive lists against what is on disk, moving unpacked entries in, choosing and removing
// what a kind packs.

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/entry_spool.h"
#include "archive/kinds.h"
#include "archive/link_record.h"
#include "archive/listing.h"
#include "archive/transaction.h"
#include "host/storage.h"

namespace quelm {

struct Paths;

/// After a file-system operation on `file` failed (errno cleared before it): the file and the
/// system's reason, when it gave one, into `why`.
inline void refused(StepFailure* why, const std::string& file) {
  why->file = file;
  why->error = errno != 0 ? std::strerror(errno) : std::string();
}

/// Runs one file-system operation on `file`; when it fails, `why` gets the file and the
/// system's reason.
template <typename Operation>
bool attempt(StepFailure* why, const std::string& file, Operation&& operation) {
  errno = 0;
  if (operation()) return true;
  refused(why, file);
  return false;
}

/// Looks a directory up by a string_view of its name as well as by a string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

/// What is below a directory, found by reading each real directory in it once (a link is an
/// entry, never followed).  Held per directory: an entry's whole name is made only when it is
/// asked for, so that each entry of a large tree is held once, under its own name.
struct Walked {
  /// Each directory's entries as read, sorted by name, by the directory's name relative to the
  /// root ("" for the root).
  std::unordered_map<std::string, std::vector<DirEntry>, NameHash, std::equal_to<>> dirs;

  /// The entry of that name relative to the root; nullptr where the walk found none.
  const EntryStat* find(std::string_view name) const;

  /// Calls each(name, stat) for every entry, its name relative to the root (valid during the
  /// call only), until a call returns false; false then.
  template <typename Each>
  bool each(Each&& each) const {
    std::string name;
    for (const auto& [dir, entries] : dirs) {
      for (const DirEntry& e : entries) {
        name.assign(dir);
        if (!dir.empty()) name += '/';
        name += e.name;
        if (!each(std::string_view(name), e.stat)) return false;
      }
    }
    return true;
  }
};

void walk(Storage& storage, const std::string& root, const std::string& relative, Walked& out);

/// True when the entry was found below the walked directory as listed: its name inside it,
/// every directory on the way a real directory (the walk goes through no other), the entry of
/// the listed type, a file at its listed size, a second name of a file the same file as the
/// entry it names.
bool on_disk_as_listed(const Walked& found, const ListedEntry& e);

/// Puts each listed entry that the unpacker wrote under another name (KindSpec::written_name)
/// back under its own name in the staging directory, and walks the staging directory again
/// when it did.  False, with the entry in `why` (and `reason` or the system's reason), when
/// such an entry cannot be put back: it would go to another directory, its written name is
/// another entry's too, or the rename fails.
bool put_back_written_names(Storage& storage, const KindSpec& kind, const Paths& p,
                            const std::vector<ListedEntry>& listed, Walked& staged,
                            std::string_view reason, StepFailure* why);

/// An entry below the walked directory that the listing neither holds nor needs as a
/// directory on the way to one it holds; nothing when there is none.
std::optional<std::string> unlisted_entry(const Walked& staged,
                                          const std::vector<ListedEntry>& listed);

/// The first entry of an archive's listing that an unpacker would write through a link the
/// archive itself holds: one below a listed link, or a second entry under a link's name;
/// nullptr when there is none.
const ListedEntry* first_through_link(const std::vector<ListedEntry>& listed);

/// Gives every link below the staging directory whose target the unpacker put below the
/// staging directory (an absolute target it rebased) its absolute target back.  False, with
/// the link in `why`, when one cannot be written again.
bool restore_absolute_links(Storage& storage, const Paths& p, const Walked& staged,
                            StepFailure* why);

/// Moves everything below the staging directory's `relative` into the work directory's, by
/// renames; `staged` is what the staging directory held.  A directory that is there (a real
/// one, not a link) is merged into, and then gets the staged directory's time back (the
/// renames into it changed its own); a file or link that is there is replaced by the entry
/// itself.  False, with the file in `why`, when a file of the archive would replace a
/// directory of the work directory, would take the name of the transaction's own files, or
/// could not be moved.
bool merge(Storage& storage, const Paths& p, const Walked& staged, const std::string& relative,
           StepFailure* why);

/// What a killed run left: the transaction's directory, a temporary archive, a record being
/// written.
void clear_leftovers(Storage& storage, const Paths& p);

/// The work directory's entries that a packing takes, in the order of the walk, set aside in
/// the transaction's directory when they are many: each one's name, status and how the
/// packer's list of files names it.
class PackedTree {
 public:
  /// How the list of files names an entry: on a line of its own, or by the one line of its
  /// directory, which stands where the directory's first file does.
  enum class Line : char { own = 'o', first_of_whole = 'w', whole = 'c' };
  struct Entry {
    std::string_view name;  ///< Valid until the next entry.
    EntryStat stat;
    Line line = Line::own;
  };

  PackedTree(Storage& storage, std::string dir) : spool_(storage, std::move(dir)) {}
  /// False when the entry could not be set aside (errno tells why).
  bool add(const WorkEntry& e, Line line);
  /// Calls each(entry) in walk order until a call returns false; false when the entries could
  /// not be read back.
  bool each(const std::function<bool(const Entry&)>& each);
  /// The entries one at a time in walk order.
  class Reader {
   public:
    explicit Reader(PackedTree& tree) : records_(tree.spool_.read()) {}
    /// The next entry into `e`; false after the last one or when it cannot be read back.
    bool next(Entry& e);
    bool failed() const { return failed_ || records_->failed(); }

   private:
    std::unique_ptr<SortedSpool::Reader> records_;
    bool failed_ = false;
  };

  size_t size() const { return size_; }
  /// The latest modification or change time of an entry; 0 for none.
  int64_t latest_ns() const { return latest_ns_; }

 private:
  SortedSpool spool_;
  size_t size_ = 0;
  int64_t latest_ns_ = 0;
};

/// An archive's entries as its listing or the archive reader gives them, in walk order: each
/// one's name, type and size (and, where a name is listed twice, each listing of it).
class ListedTree {
 public:
  ListedTree(Storage& storage, std::string dir) : spool_(storage, std::move(dir)) {}
  /// False when the entry could not be set aside (errno tells why).
  bool add(const ListedEntry& e);
  /// The entries one at a time in walk order; `second_name_of` is not kept.
  class Reader {
   public:
    explicit Reader(ListedTree& tree) : records_(tree.spool_.read()) {}
    /// The next entry into `e` (its name valid until the next call); false after the last one
    /// or when it cannot be read back.
    bool next(std::string_view& name, ListedEntry& e);
    bool failed() const { return failed_ || records_->failed(); }

   private:
    std::unique_ptr<SortedSpool::Reader> records_;
    bool failed_ = false;
  };

 private:
  SortedSpool spool_;
};

/// What the kind packs and leaves of the work directory, found by a walk that reads each
/// directory once and goes into a directory right after its own entry.  A top-level entry
/// under the name of QUELM's own record is left, for a kind that has one.
struct WorkTree {
  WorkTree(Storage& storage, std::string spool_dir) : packed(storage, std::move(spool_dir)) {}
  /// The entries that the kind packs, parents before their contents.
  PackedTree packed;
  /// What the kind cannot hold and why, in the order of the walk; each stays on disk.
  struct Left {
    std::string name;
    Fixed reason;
  };
  std::vector<Left> left;
  /// What the kind cannot hold and QUELM's own record carries.
  LinkRecord record;
};

/// Walks the work directory into `out`; false, with the transaction's directory and the
/// system's reason in `why`, when the packed entries could not be set aside.
bool collect(Storage& storage, const Paths& p, const KindSpec& kind, WorkTree& out,
             StepFailure* why);

/// The packed entries read beside the archive's, both in walk order.
struct Held {
  bool read = false;  ///< Both were read back whole.
  /// The first file or link packed that the archive lacks, or holds (where a name is listed
  /// twice, last) at another size or of another type.
  std::optional<std::string> missing;
  /// The archive holds exactly the packed entries' names, each of the same type.
  bool exactly = false;
};
Held held_in(PackedTree& packed, ListedTree& listed);

/// The first of the entries (a few, in any order) that the archive lacks, or holds at another
/// size or of another type; nothing when it holds every one or cannot be read back.
std::optional<std::string> first_not_held(const std::vector<WorkEntry>& entries,
                                          ListedTree& listed);

/// Removes what was packed and is in the archive (all of it when `listed` is null) as it is on
/// disk: each file and link, and each directory once what is below it has had its turn, so
/// that the directories that are empty now go, the deepest first.
void remove_packed(Storage& storage, const Paths& p, PackedTree& packed, ListedTree* listed);

}  // namespace quelm
