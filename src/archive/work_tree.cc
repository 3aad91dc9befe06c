#include "archive/work_tree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <utility>

#include "archive/own_dirs.h"
#include "archive/paths.h"
#include "host/background.h"
#include "texts/archive.h"

namespace quelm {
namespace {

/// True for the entries of the work directory (named relative to it) that are QUELM's own
/// during a transaction: its directories, the archive and the temporary archive.
bool is_own(const Paths& p, const std::string& name) {
  return name == p.own_in_work || name == p.kept_in_work ||
         (!p.archive_in_work.empty() && name == p.archive_in_work) ||
         (!p.temporary_in_work.empty() && name == p.temporary_in_work);
}

/// The longest path of an entry, relative to the work directory, that the kind's unpacker can
/// write again: the system takes no longer path, with the staging directory before it or
/// "./" (a directory's entries are longer still).
size_t longest_unpacked_path(const KindSpec& kind, const Paths& p) {
  const size_t before = kind.unpacks_by_whole_path ? p.staging.size() + 1 : 2;
  return kLongestPath > before ? kLongestPath - before : 0;
}

/// Why the kind leaves the entry; an empty text when it packs it.  `named` holds the files of
/// more than one name that have been met.
Fixed left_because(const Paths& p, const KindSpec& kind, const WorkEntry& e,
                   std::unordered_set<uint64_t>& named, bool named_alone) {
  if (kind.record.carries_any() && e.name == texts::link_record_name.text) {
    return texts::cannot_hold_own_names;
  }
  if (e.name.size() > longest_unpacked_path(kind, p)) return texts::cannot_hold_unpackable_paths;
  if (kind.cannot_hold) {
    if (const Fixed reason = kind.cannot_hold(e); !reason.text.empty()) return reason;
  }
  if (named_alone && e.stat.type != EntryType::directory && kind.list_holds &&
      !kind.list_holds(e.name)) {
    return texts::cannot_hold_list_names;
  }
  if (!kind.second_names.text.empty() && e.stat.type == EntryType::file && e.stat.links > 1 &&
      !named.insert(e.stat.inode).second) {
    return kind.second_names;
  }
  return {};
}

/// True when the kind may leave a file of the directory that is not a directory (a link, a
/// name it cannot hold, the archive): then the packer's list names each of its files.  A file
/// of several names counts, as it is a second name when another was met first.
bool may_leave_a_file(const Paths& p, const KindSpec& kind, const std::string& relative,
                      const std::vector<DirEntry>& entries) {
  WorkEntry e;
  for (const DirEntry& found : entries) {
    if (found.stat.type == EntryType::directory) continue;
    e.name = relative.empty() ? found.name : relative + "/" + found.name;
    e.stat = found.stat;
    if (is_own(p, e.name) || kind.packs(e) != Choice::pack) return true;
    if (kind.record.carries_any() && e.name == texts::link_record_name.text) return true;
    if (kind.cannot_hold && !kind.cannot_hold(e).text.empty()) return true;
    if (!kind.second_names.text.empty() && e.stat.type == EntryType::file && e.stat.links > 1) {
      return true;
    }
  }
  return false;
}

/// True when this process may read what the packer reads of the entry `e`, named `leaf` in
/// `dir`: a file's data, a directory's entries.  An entry that anyone may read needs no asking.
bool may_read(OpenDir& dir, const WorkEntry& e, const std::string& leaf) {
  const bool directory = e.stat.type == EntryType::directory;
  if (!directory && e.stat.type != EntryType::file) return true;
  const uint32_t everyone = directory ? 0555 : 0444;
  return (e.stat.mode & everyone) == everyone || dir.may_read(leaf, directory);
}

/// What a walk for packing reads of the directories that the move into the work directory
/// took whole.
struct ReadBefore {
  const MovedWhole& moved;
  ReadDirs::Reader dirs;
  /// True when the directory `name` is one of them.
  bool took(const std::string& name) const {
    return std::binary_search(moved.names.begin(), moved.names.end(), name, walk_order_less);
  }
};

/// Walks the directory `relative`, open as `dir` (nullptr: it could not be opened, so nothing
/// is below it); `as_read`: as `before` read it, where it did.
bool collect(Storage& storage, const Paths& p, const KindSpec& kind, OpenDir* dir,
             const std::string& relative, ReadBefore* before, bool as_read, WorkTree& out,
             std::unordered_set<uint64_t>& named) {
  std::vector<DirEntry> entries;
  if (!as_read || !before->dirs.find(relative, entries)) {
    if (dir) entries = dir->entries();
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  using Line = PackedTree::Line;
  // Only a kind that packs from a list of files needs to know.
  const bool whole =
      !kind.file_list_all.text.empty() && !may_leave_a_file(p, kind, relative, entries);
  // The list names each file of the directory on a line of its own.
  const bool named_alone = !kind.file_list_all.text.empty() && !whole;
  bool first_file = true;
  for (DirEntry& found : entries) {
    WorkEntry e{relative.empty() ? std::move(found.name) : relative + "/" + found.name, found.stat};
    Choice choice = Choice::leave_all_below;
    if (!is_own(p, e.name)) {
      const Fixed reason = left_because(p, kind, e, named, named_alone);
      if (reason.text.empty()) {
        choice = kind.packs(e);
        if (choice == Choice::pack) note_packed_file(kind, e, out.record);
      } else if (!record_carries(storage, p, kind, e, reason, out.record)) {
        out.left.push_back({e.name, reason, e.stat.type == EntryType::directory});
      }
    }
    if (choice == Choice::leave_all_below) continue;
    if (out.unreadable.empty() && dir &&
        !may_read(*dir, e, relative.empty() ? e.name : found.name)) {
      out.unreadable = e.name;
    }
    if (e.stat.type == EntryType::directory) {
      if (choice == Choice::pack && !out.packed.add(e, Line::own)) return false;
      // Opened in this one, never through a link: what a walk finds lies in the work
      // directory.
      const std::unique_ptr<OpenDir> below =
          dir ? dir->open_dir(relative.empty() ? e.name : found.name) : nullptr;
      const bool below_as_read = as_read || (before && before->took(e.name));
      if (!collect(storage, p, kind, below.get(), e.name, before, below_as_read, out, named)) {
        return false;
      }
    } else if (choice == Choice::pack) {
      const Line line = !whole ? Line::own : first_file ? Line::first_of_whole : Line::whole;
      first_file = false;
      if (!out.packed.add(e, line)) return false;
    }
  }
  return true;
}

/// Every packed entry's payload: its status as this process holds it, and its line.
using PackedPayload = std::array<char, sizeof(EntryStat) + 1>;
PackedPayload packed_payload(const EntryStat& stat, PackedTree::Line line) {
  PackedPayload out;
  std::memcpy(out.data(), &stat, sizeof stat);
  out.back() = static_cast<char>(line);
  return out;
}

/// An archive's entry's payload: its type, whether it is sized, and its size.
using ListedPayload = std::array<char, 2 + sizeof(int64_t)>;
ListedPayload listed_payload(const ListedEntry& e) {
  ListedPayload out;
  out[0] = static_cast<char>(e.type);
  out[1] = e.sized ? 1 : 0;
  std::memcpy(out.data() + 2, &e.size, sizeof e.size);
  return out;
}

/// True when the archive's entry holds the packed file or link at its size and type.
bool holds(const ListedEntry& listed, const EntryStat& packed) {
  if (listed.type != packed.type) return false;
  return packed.type != EntryType::file || !listed.sized || listed.size == packed.size;
}

/// The archive's entries one name at a time: where a name is listed twice, its last listing.
class ListedNames {
 public:
  explicit ListedNames(ListedTree& tree) : reader_(tree) { more_ = reader_.next(read_, entry_); }
  /// The next name's entry; false after the last one.
  bool next(ListedEntry& e) {
    if (!more_) return false;
    e.name.assign(read_);
    e.type = entry_.type;
    e.size = entry_.size;
    e.sized = entry_.sized;
    while ((more_ = reader_.next(read_, entry_)) && read_ == e.name) {
      e.type = entry_.type;
      e.size = entry_.size;
      e.sized = entry_.sized;
    }
    return true;
  }
  bool failed() const { return reader_.failed(); }

 private:
  ListedTree::Reader reader_;
  std::string_view read_;
  ListedEntry entry_;
  bool more_ = false;
};

/// The directories of a tree held open along a walk in walk order, each opened in the one
/// above it and never through a link, so that each look at an entry or removal of one is one
/// look-up of one name, and none lands outside the tree.
class OpenDirs {
 public:
  OpenDirs(Storage& storage, const std::string& root) : root_(storage.open_dir(root)) {}

  /// The open directory that holds the entry `name` (relative to the root), with the entry's
  /// name in it in `leaf`; nullptr when a directory on the way is none (a link, say), or not
  /// the one entered under its name.
  OpenDir* holder(std::string_view name, std::string_view& leaf) {
    const size_t slash = name.find_last_of('/');
    leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::string_view dir =
        slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
    while (!levels_.empty() && !is_or_below(dir, levels_.back().name)) levels_.pop_back();
    // The directories on the way that are not open yet, each in the one before.
    while (levels_.empty() ? !dir.empty() : levels_.back().name.size() < dir.size()) {
      const size_t from = levels_.empty() ? 0 : levels_.back().name.size() + 1;
      const size_t end = std::min(dir.find('/', from), dir.size());
      OpenDir* above = top();
      levels_.push_back(
          {std::string(dir.substr(0, end)),
           above ? above->open_dir(std::string(dir.substr(from, end - from))) : nullptr});
    }
    return top();
  }

  /// The directory `name`, entered and not yet left, when it is the one entered under its name.
  OpenDir* opened(std::string_view name) {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
      if (level->name == name) return level->dir.get();
    }
    return nullptr;
  }

  /// Opens the directory `name` for the entries below it, when it is still the entry `inode`.
  void enter(std::string_view name, uint64_t inode) {
    std::string_view leaf;
    OpenDir* above = holder(name, leaf);
    std::unique_ptr<OpenDir> dir = above ? above->open_dir(std::string(leaf)) : nullptr;
    if (dir && dir->self().inode != inode) dir.reset();
    levels_.push_back({std::string(name), std::move(dir)});
  }

 private:
  static bool is_or_below(std::string_view name, std::string_view dir) {
    return name.size() >= dir.size() && name.compare(0, dir.size(), dir) == 0 &&
           (name.size() == dir.size() || name[dir.size()] == '/');
  }
  OpenDir* top() { return levels_.empty() ? root_.get() : levels_.back().dir.get(); }

  struct Level {
    std::string name;  ///< Relative to the root.
    std::unique_ptr<OpenDir> dir;
  };
  std::unique_ptr<OpenDir> root_;
  std::vector<Level> levels_;
};

/// True when the entry `name` lies below the directory `dir`.
bool is_below(std::string_view name, std::string_view dir) {
  return name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 &&
         name[dir.size()] == '/';
}

/// Removes the file or link (`directory`: the empty directory) `leaf` of `dir`.  A packed
/// directory (not the work directory itself, `packed_dir`) that this process may not write,
/// but may give the owner's write permission, gets it for the removal: a read-only directory
/// of the tree is no reason to leave its files, and what stays in it gets the directory's
/// permissions back when the walk leaves it.
bool remove_entry(OpenDir& dir, const std::string& leaf, bool directory, bool packed_dir) {
  const auto remove = [&] { return directory ? dir.remove_dir(leaf) : dir.remove_file(leaf); };
  errno = 0;
  if (remove()) return true;
  return packed_dir && errno == EACCES && make_writable(dir) && remove();
}

/// Gives the packed directory back the permission bits it was packed with (`packed` its
/// mode), where the removal gave it the owner's write permission.
void put_back_permissions(OpenDir& dir, uint32_t packed) {
  const uint32_t bits = packed & 07777;
  if ((bits & kOwnerWrite) != 0) return;
  const EntryStat now = dir.self();
  if (now.type == EntryType::directory && (now.mode & 07777) == (bits | kOwnerWrite)) {
    dir.set_permissions(bits);
  }
}

/// Past this many packed entries, files are removed by several workers at once, when the host
/// offers background work: removals in different directories go on side by side in the system.
constexpr size_t kSharedRemoval = 2000;
constexpr size_t kRemovers = 4;

/// What one pass over the packed entries removes.
struct Share {
  /// The files and links of the directories whose names fall to `index` of `of`.
  bool files = true;
  size_t of = 1;
  size_t index = 0;
  /// The directories, each after what it holds.
  bool directories = true;
  bool takes_file_in(std::string_view dir) const {
    return files && (of == 1 || std::hash<std::string_view>{}(dir) % of == index);
  }
};

/// One pass that removes what was packed and is in the archive, with its own readers of both.
class Removal {
 public:
  Removal(PackedTree& packed, ListedTree* listed) : packed_(packed) {
    if (listed) names_.emplace(*listed);
  }

  void run(Storage& storage, const Paths& p, const Share& share) {
    ListedEntry in_archive;
    bool more = names_ && names_->next(in_archive);
    const auto held = [&](std::string_view name) {
      if (!names_) return true;
      while (more && walk_order_less(in_archive.name, name)) more = names_->next(in_archive);
      return more && in_archive.name == name;
    };
    OpenDirs dirs(storage, p.work);
    // The packed directories that the walk is in, the outermost first.
    struct Open {
      std::string name;
      bool held;  ///< In the archive.
      uint32_t mode;
    };
    std::vector<Open> open;
    const auto leave_directories = [&](std::string_view next) {
      while (!open.empty() && !is_below(next, open.back().name)) {
        const Open& dir = open.back();
        // Another entry that took its name since stays too.
        if (OpenDir* self = dirs.opened(dir.name)) {
          put_back_permissions(*self, dir.mode);
          std::string_view leaf;
          OpenDir* in = dir.held ? dirs.holder(dir.name, leaf) : nullptr;
          if (in) remove_entry(*in, std::string(leaf), true, leaf.size() < dir.name.size());
        }
        open.pop_back();
      }
    };
    // A pass that does not remove the directories enters the packed ones on the way to a file
    // only once it removes one there: the other passes take the files of the others.
    std::vector<std::pair<std::string, uint64_t>> on_the_way;
    std::string leaf_name;  // one buffer for every name
    PackedTree::Entry e;
    while (packed_.next(e)) {
      if (share.directories) leave_directories(e.name);
      const bool in = held(e.name);
      if (e.stat.type == EntryType::directory) {
        // Only the very directory that was packed is entered: what is below another one that
        // took its name since (a link to somewhere else, say) stays.
        if (share.directories) {
          dirs.enter(e.name, e.stat.inode);
          open.push_back({std::string(e.name), in, e.stat.mode});
        } else {
          while (!on_the_way.empty() && !is_below(e.name, on_the_way.back().first)) {
            on_the_way.pop_back();
          }
          on_the_way.emplace_back(e.name, e.stat.inode);
        }
        continue;
      }
      const size_t slash = e.name.find_last_of('/');
      if (!in || !share.takes_file_in(e.name.substr(0, slash == e.name.npos ? 0 : slash))) {
        continue;
      }
      for (const auto& [dir, inode] : on_the_way) dirs.enter(dir, inode);
      on_the_way.clear();
      std::string_view leaf;
      OpenDir* dir = dirs.holder(e.name, leaf);
      if (dir == nullptr) continue;
      leaf_name.assign(leaf);
      // A file written or replaced since it was looked at for packing stays: the archive may
      // not hold what it holds now.  Its change time is no sign of that: removing one name of
      // a file with two changes it.
      const EntryStat now = dir->stat(leaf_name);
      if (now.type != e.stat.type || now.inode != e.stat.inode || now.size != e.stat.size ||
          now.modified_ns != e.stat.modified_ns) {
        continue;
      }
      remove_entry(*dir, leaf_name, false, leaf.size() < e.name.size());
    }
    if (share.directories) leave_directories({});
  }

 private:
  PackedTree::Reader packed_;
  std::optional<ListedNames> names_;
};

void remove_share(Storage& storage, const Paths& p, PackedTree& packed, ListedTree* listed,
                  const Share& share) {
  Removal(packed, listed).run(storage, p, share);
}

}  // namespace

bool ReadDirs::add(std::string_view name, const std::vector<DirEntry>& entries) {
  record_.clear();
  for (const DirEntry& e : entries) {
    const auto size = static_cast<uint32_t>(e.name.size());
    record_.append(reinterpret_cast<const char*>(&size), sizeof size)
        .append(e.name)
        .append(reinterpret_cast<const char*>(&e.stat), sizeof e.stat);
  }
  return spool_.add(name, record_);
}

bool ReadDirs::Reader::find(std::string_view name, std::vector<DirEntry>& entries) {
  while (more_ && walk_order_less(name_, name)) more_ = advance();
  if (!more_ || name_ != name) return false;
  entries.clear();
  for (std::string_view rest = payload_; !rest.empty();) {
    uint32_t size = 0;
    if (rest.size() < sizeof size) return false;
    std::memcpy(&size, rest.data(), sizeof size);
    rest.remove_prefix(sizeof size);
    if (rest.size() < size + sizeof(EntryStat)) return false;
    DirEntry& e = entries.emplace_back();
    e.name.assign(rest.substr(0, size));
    std::memcpy(&e.stat, rest.data() + size, sizeof e.stat);
    rest.remove_prefix(size + sizeof e.stat);
  }
  more_ = advance();
  return true;
}

void clear_leftovers(Storage& storage, const Paths& p) {
  remove_marked_dir(storage, p.own_dir, p.own_mark);
  if (storage.stat(p.temporary).type == EntryType::file) storage.remove(p.temporary);
  for (const std::string* path : {&p.record_new, &p.probe}) {
    if (storage.stat(*path).type == EntryType::file) storage.remove(*path);
  }
}

bool PackedTree::add(const WorkEntry& e, Line line) {
  ++size_;
  latest_ns_ = std::max(latest_ns_, e.stat.changed_ns);
  const PackedPayload payload = packed_payload(e.stat, line);
  return spool_.add(e.name, {payload.data(), payload.size()});
}

bool PackedTree::Reader::next(Entry& e) {
  std::string_view payload;
  if (failed_ || !records_->next(e.name, payload)) return false;
  if (payload.size() != sizeof(PackedPayload)) {
    failed_ = true;
    return false;
  }
  std::memcpy(&e.stat, payload.data(), sizeof e.stat);
  e.line = static_cast<Line>(payload.back());
  return true;
}

bool PackedTree::each(const std::function<bool(const Entry&)>& each) {
  Reader reader(*this);
  Entry e;
  while (reader.next(e)) {
    if (!each(e)) return true;
  }
  return !reader.failed();
}

bool ListedTree::add(const ListedEntry& e) {
  const ListedPayload payload = listed_payload(e);
  return spool_.add(e.name, {payload.data(), payload.size()});
}

bool ListedTree::Reader::next(std::string_view& name, ListedEntry& e) {
  std::string_view payload;
  if (failed_ || !records_->next(name, payload)) return false;
  if (payload.size() != sizeof(ListedPayload)) {
    failed_ = true;
    return false;
  }
  e.type = static_cast<EntryType>(payload[0]);
  e.sized = payload[1] != 0;
  std::memcpy(&e.size, payload.data() + 2, sizeof e.size);
  return true;
}

bool collect(Storage& storage, const Paths& p, const KindSpec& kind, WorkTree& out,
             StepFailure* why, const MovedWhole* moved) {
  std::unordered_set<uint64_t> named;
  std::optional<ReadBefore> before;
  if (moved && moved->read && !moved->names.empty()) {
    before.emplace(ReadBefore{*moved, ReadDirs::Reader(*moved->read)});
  }
  errno = 0;
  const std::unique_ptr<OpenDir> work = storage.open_dir(p.work);
  if (!collect(storage, p, kind, work.get(), "", before ? &*before : nullptr, false, out, named)) {
    refused(why, p.own_dir);
    return false;
  }
  finish_record(out.record);
  return true;
}

Held held_in(PackedTree& packed, ListedTree& listed) {
  Held held;
  held.exactly = true;
  ListedNames names(listed);
  ListedEntry in_archive;
  bool more = names.next(in_archive);
  bool read = packed.each([&](const PackedTree::Entry& e) {
    // The archive's names before this one are none of the packed entries.
    while (more && walk_order_less(in_archive.name, e.name)) {
      held.exactly = false;
      more = names.next(in_archive);
    }
    const bool found = more && in_archive.name == e.name;
    if (!found || in_archive.type != e.stat.type) held.exactly = false;
    if ((e.stat.type == EntryType::file || e.stat.type == EntryType::link) &&
        (!found || !holds(in_archive, e.stat))) {
      held.missing.emplace(e.name);
      return false;
    }
    if (found) more = names.next(in_archive);
    return true;
  });
  if (more) held.exactly = false;
  held.read = read && !names.failed();
  return held;
}

std::optional<std::string> first_not_held(const std::vector<WorkEntry>& entries,
                                          ListedTree& listed) {
  if (entries.empty()) return std::nullopt;
  // The last listing of each entry's name.
  std::vector<std::optional<ListedEntry>> found(entries.size());
  ListedNames names(listed);
  ListedEntry e;
  while (names.next(e)) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name == e.name) found[i] = e;
    }
  }
  if (names.failed()) return std::nullopt;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!found[i] || !holds(*found[i], entries[i].stat)) return entries[i].name;
  }
  return std::nullopt;
}

void remove_packed(Storage& storage, const Paths& p, PackedTree& packed, ListedTree* listed,
                   Background* background) {
  const size_t workers = std::min<size_t>(kRemovers, std::thread::hardware_concurrency());
  if (background == nullptr || workers < 2 || packed.size() < kSharedRemoval) {
    remove_share(storage, p, packed, listed, Share{});
    return;
  }
  // Every reader is made here: the first reading of a spool may still merge what it set aside.
  std::vector<std::unique_ptr<Removal>> removals;
  for (size_t i = 0; i < workers; ++i) {
    removals.push_back(std::make_unique<Removal>(packed, listed));
  }
  {
    std::vector<std::unique_ptr<BackgroundWork>> started;
    for (size_t i = 0; i < workers; ++i) {
      Removal& removal = *removals[i];
      const Share share{true, workers, i, false};
      started.push_back(
          background->start([&storage, &p, &removal, share] { removal.run(storage, p, share); }));
    }
    for (const std::unique_ptr<BackgroundWork>& work : started) work->wait();
  }
  remove_share(storage, p, packed, listed, Share{false, 1, 0, true});
}

}  // namespace quelm
