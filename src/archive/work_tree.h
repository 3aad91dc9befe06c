#pragma once
// The work directory as a tree: choosing and removing what a kind packs (the staging
// directory's side is in archive/staging.h).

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
class Background;

/// After a file-system operation on `file` failed (errno cleared before it): the file and the
/// system's reason, when it gave one, into `why`.
inline void refused(StepFailure* why, const std::string& file) {
  why->file = file;
  why->error = errno != 0 ? std::strerror(errno) : std::string();
  why->out_of_room = errno == ENOSPC || errno == EDQUOT;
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

/// What a killed run left: the transaction's directory, a temporary archive, a record being
/// written.
void clear_leftovers(Storage& storage, const Paths& p);

/// The work directory's entries that a packing takes, in the order of the walk, set aside in
/// the transaction's directory when they are many: each one's name, status and how the
/// packer's list of files names it.
class PackedTree {
 public:
  /// What it holds in memory: a packing reads it beside the archive's entries.
  static constexpr size_t kMemory = size_t{256} << 10;
  /// How the list of files names an entry: on a line of its own, or by the one line of its
  /// directory, which stands where the directory's first file does.
  enum class Line : char { own = 'o', first_of_whole = 'w', whole = 'c' };
  struct Entry {
    std::string_view name;  ///< Valid until the next entry.
    EntryStat stat;
    Line line = Line::own;
  };

  PackedTree(Storage& storage, std::string dir, size_t memory = kMemory)
      : spool_(storage, std::move(dir), memory) {}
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
  /// The latest change time of an entry; 0 for none.  Not the modification times: a program
  /// or an archive may set those anywhere, and every change stamps a change time anew.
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
  static constexpr size_t kMemory = PackedTree::kMemory;
  ListedTree(Storage& storage, std::string dir, size_t memory = kMemory)
      : spool_(storage, std::move(dir), memory) {}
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

/// The directories of a tree as a walk read them, each one's entries with their status, in
/// walk order, set aside in the transaction's directory: a later walk of directories that
/// nothing has changed since reads them here in place of looking at each entry again.
class ReadDirs {
 public:
  static constexpr size_t kMemory = PackedTree::kMemory;
  ReadDirs(Storage& storage, std::string dir, size_t memory = kMemory)
      : spool_(storage, std::move(dir), memory) {}
  /// The entries of the directory `name` (relative to the tree's root; "" for the root), the
  /// directories added in walk order; false when they could not be set aside.
  bool add(std::string_view name, const std::vector<DirEntry>& entries);
  /// The directories one at a time in walk order.
  class Reader {
   public:
    explicit Reader(ReadDirs& dirs) : records_(dirs.spool_.read()) { more_ = advance(); }
    /// The entries of the directory `name` into `entries` when the walk read it, the
    /// directories before it passed over; directories are asked for in walk order.
    bool find(std::string_view name, std::vector<DirEntry>& entries);

   private:
    bool advance() { return records_->next(name_, payload_); }
    std::unique_ptr<SortedSpool::Reader> records_;
    std::string_view name_;
    std::string_view payload_;
    bool more_ = false;
  };

 private:
  SortedSpool spool_;
  std::string record_;  ///< One buffer for every directory's record.
};

/// The directories that the move into the work directory took there whole by one rename each
/// (names relative to it, in walk order), and the walk that read the staging directory before:
/// below such a directory nothing has changed since.  (The directory's own entry has: a rename
/// changes its change time.)
struct MovedWhole {
  ReadDirs* read = nullptr;
  /// Empty as well when the names were too many to hold.
  std::vector<std::string> names;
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
    bool directory = false;  ///< With all below it.
  };
  std::vector<Left> left;
  /// What the kind cannot hold and QUELM's own record carries.
  LinkRecord record;
  /// The first file or directory to pack that this process may not read: the packer would
  /// stop on it.
  std::string unreadable;
};

/// Walks the work directory into `out`; false, with the transaction's directory and the
/// system's reason in `why`, when the packed entries could not be set aside.
/// With `moved`, what is below the directories it names is read from its walk.
bool collect(Storage& storage, const Paths& p, const KindSpec& kind, WorkTree& out,
             StepFailure* why, const MovedWhole* moved = nullptr);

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
/// that the directories that are empty now go, the deepest first.  With `background`, and many
/// entries, the files of different directories are removed side by side, the directories after.
void remove_packed(Storage& storage, const Paths& p, PackedTree& packed, ListedTree* listed,
                   Background* background = nullptr);

}  // namespace quelm
