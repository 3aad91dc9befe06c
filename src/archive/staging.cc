#include "archive/staging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "archive/paths.h"
#include "archive/transaction.h"
#include "archive/work_tree.h"
#include "texts/archive.h"

namespace quelm {
namespace {

/// A spool record's payload: the type, whether sized, the size, the place, the name named.
std::string payload_of(const ListedEntry& e, uint64_t order) {
  std::string out(2 + 2 * sizeof(int64_t), '\0');
  out[0] = static_cast<char>(e.type);
  out[1] = e.sized ? 1 : 0;
  std::memcpy(out.data() + 2, &e.size, sizeof e.size);
  std::memcpy(out.data() + 2 + sizeof e.size, &order, sizeof order);
  return out.append(e.second_name_of);
}

/// The entry of the record; its place into `order`.
void entry_of(std::string_view name, std::string_view payload, ListedEntry& e, uint64_t& order) {
  e.name.assign(name);
  e.type = static_cast<EntryType>(payload[0]);
  e.sized = payload[1] != 0;
  std::memcpy(&e.size, payload.data() + 2, sizeof e.size);
  std::memcpy(&order, payload.data() + 2 + sizeof e.size, sizeof order);
  e.second_name_of.assign(payload.substr(2 + 2 * sizeof(int64_t)));
}

/// The spools hold little: the listing is read back through a few at a time.
constexpr size_t kSpoolMemory = size_t{256} << 10;

/// The most names of the directories the move took whole that are held: past that, a later
/// walk looks at every entry below them itself.
constexpr size_t kMostMovedWhole = 4096;

bool below(std::string_view name, std::string_view dir) {
  return name.size() > dir.size() && name[dir.size()] == '/' && name.starts_with(dir);
}

std::string_view parent(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

bool by_order(const Placed& a, const Placed& b) {
  return a.order < b.order;
}

/// The entries below a directory in walk order, read one directory at a time.
class OrderedWalk {
 public:
  /// With `read`, every directory read is set aside in it.  With `set_id`, each regular file
  /// with a set-ID bit loses those bits as its directory is read, and is then seen as it is
  /// now; the first that cannot lose them goes into `*set_id`.
  OrderedWalk(Storage& storage, const std::string& root, ReadDirs* read = nullptr,
              std::optional<StagedProof::SetIdKept>* set_id = nullptr)
      : storage_(storage), root_(root), read_(read), set_id_(set_id) {
    enter();
  }

  /// The entry the walk is at; false past the last.
  bool at_entry() const { return !dirs_.empty(); }
  std::string_view name() const { return name_; }
  const EntryStat& stat() const { return dirs_.back().entries[dirs_.back().at].stat; }

  /// On to the next entry: into a directory first.
  void next() {
    if (stat().type == EntryType::directory) {
      enter();
    } else {
      ++dirs_.back().at;
    }
    settle();
  }

 private:
  struct Dir {
    std::unique_ptr<OpenDir> open;
    std::vector<DirEntry> entries;
    size_t at = 0;
    size_t name_size = 0;  ///< Of the directory's own name.
  };

  /// Into the root, or into the directory the walk is at: opened in the one that holds it,
  /// never through a link.
  void enter() {
    Dir dir;
    dir.name_size = name_.size();
    if (dirs_.empty()) {
      dir.open = storage_.open_dir(root_);
    } else if (OpenDir* above = dirs_.back().open.get()) {
      dir.open = above->open_dir(dirs_.back().entries[dirs_.back().at].name);
    }
    if (dir.open) dir.entries = dir.open->entries();
    std::sort(dir.entries.begin(), dir.entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    if (set_id_ && dir.open) clear_set_id(*dir.open, dir.entries);
    // A directory that could not be read is not set aside: a later walk reads it itself.
    if (read_ && dir.open) read_->add(name_, dir.entries);
    dirs_.push_back(std::move(dir));
    settle();
  }

  /// Leaves every directory read to its end, and names the entry the walk is at.
  void settle() {
    while (!dirs_.empty() && dirs_.back().at == dirs_.back().entries.size()) {
      dirs_.pop_back();
      if (!dirs_.empty()) ++dirs_.back().at;
    }
    if (dirs_.empty()) return;
    const Dir& dir = dirs_.back();
    name_.resize(dir.name_size);
    if (!name_.empty()) name_ += '/';
    name_ += dir.entries[dir.at].name;
  }

  /// The mode the directory's reading gave decides: a tree without set-ID files costs no
  /// call more.
  void clear_set_id(OpenDir& dir, std::vector<DirEntry>& entries) {
    for (DirEntry& e : entries) {
      if (e.stat.type != EntryType::file || (e.stat.mode & kSetIdBits) == 0) continue;
      errno = 0;
      const EntryStat cleared = dir.clear_set_id(e.name);
      if (cleared.type == EntryType::file) {
        e.stat = cleared;
      } else if (!*set_id_) {
        set_id_->emplace(StagedProof::SetIdKept{name_.empty() ? e.name : name_ + "/" + e.name,
                                                errno != 0 ? std::strerror(errno) : std::string()});
      }
    }
  }

  Storage& storage_;
  const std::string& root_;
  ReadDirs* read_;
  std::optional<StagedProof::SetIdKept>* set_id_;
  std::vector<Dir> dirs_;
  std::string name_;
};

}  // namespace

StagedListing::StagedListing(Storage& storage, const KindSpec& kind, std::string dir)
    : kind_(kind), spool_(storage, std::move(dir), kSpoolMemory) {}

bool StagedListing::add(const ListedEntry& e, uint64_t order) {
  count_ = std::max(count_, order + 1);
  if (!e.second_name_of.empty()) {
    second_names.push_back({e, order});
    named.insert(e.second_name_of);
  }
  if (kind_.rebases_absolute_links && e.type == EntryType::link) links.push_back({e, order});
  if (kind_.written_name != nullptr) {
    std::string written = kind_.written_name(e.name);
    if (written != e.name) {
      rewritten.push_back({e, order});
      written_.insert(std::move(written));
    }
  }
  return spool_.add(e.name, payload_of(e, order));
}

bool StagedListing::sort() {
  std::unordered_map<std::string, Placed> last;  // of each name named by a second name
  std::optional<std::pair<uint64_t, Refused>> refused;
  const auto refuse = [&](const ListedEntry& e, uint64_t order, const ListedEntry* named_entry) {
    if (kind_.cannot_unpack == nullptr || (refused && refused->first < order)) return;
    const Fixed reason = kind_.cannot_unpack(e, named_entry);
    if (!reason.text.empty()) refused.emplace(order, Refused{e.name, reason});
  };
  std::optional<std::pair<uint64_t, std::string>> through;
  const auto through_at = [&](const std::string& name, uint64_t order) {
    if (!through || order < through->first) through.emplace(order, name);
  };
  // Where a group of entries of one name holds a link, the link's name once the group ends.
  std::string group, link_above;
  std::pair<uint64_t, std::string> second_in_group;
  size_t in_group = 0;
  bool group_has_link = false, group_below = false;
  const bool through_links = kind_.links_read_first;
  const bool ok = each([&](const ListedEntry& e, uint64_t order) {
    if (e.second_name_of.empty()) refuse(e, order, nullptr);
    if (!named.empty() && named.count(e.name)) last[e.name] = {e, order};
    if (!written_.empty() && written_.count(e.name)) written_listed.insert(e.name);
    if (kind_.record.carries_any() && !record && e.name == texts::link_record_name.text) {
      record.emplace(Placed{e, order});
    }
    if (!through_links) return true;
    if (in_group == 0 || e.name != group) {
      if (!group_below) link_above = group_has_link ? group : std::string();
      group = e.name;
      in_group = 0;
      group_has_link = false;
      group_below = !link_above.empty() && below(e.name, link_above);
    }
    if (group_below) through_at(e.name, order);
    group_has_link |= e.type == EntryType::link;
    // The second entry of a link's name, whichever of them is the link: the first of the
    // group to come in the archive's order after the first.
    if (++in_group == 2) second_in_group = {order, e.name};
    if (group_has_link && in_group >= 2) through_at(second_in_group.second, second_in_group.first);
    return true;
  });
  if (!ok) return false;
  for (const Placed& s : second_names) {
    const auto found = last.find(s.entry.second_name_of);
    const ListedEntry* named_entry = found == last.end()              ? nullptr
                                     : found->second.order == s.order ? &s.entry
                                                                      : &found->second.entry;
    refuse(s.entry, s.order, named_entry);
  }
  if (refused) cannot_unpack = std::move(refused->second);
  if (through) through_link = std::move(through->second);
  std::sort(second_names.begin(), second_names.end(), by_order);
  std::sort(links.begin(), links.end(), by_order);
  std::sort(rewritten.begin(), rewritten.end(), by_order);
  return true;
}

bool StagedListing::restored(const ReadNames& names, StagedListing& out) {
  bool added = true;
  const bool read = each([&](const ListedEntry& e, uint64_t order) {
    ListedEntry as_on_disk = e;
    names.restore(as_on_disk.name);
    added = out.add(as_on_disk, order);
    return added;
  });
  return read && added && out.sort();
}

bool StagedListing::each(const std::function<bool(const ListedEntry& e, uint64_t order)>& each) {
  ListedEntry e;
  uint64_t order = 0;
  return spool_.each([&](std::string_view name, std::string_view payload) {
    entry_of(name, payload, e, order);
    return each(e, order);
  });
}

ListedInWalkOrder StagedListing::in_walk_order() {
  return [this](const std::function<bool(const ListedEntry& e)>& each) {
    return this->each([&](const ListedEntry& e, uint64_t) { return each(e); });
  };
}

EntryStat walked_entry(Storage& storage, const std::string& root, std::string_view name) {
  if (name.empty() || name[0] == '/') return {};
  std::string path = root;
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return {};
    path.append("/").append(part);
    EntryStat stat = storage.stat(path);
    if (slash == std::string_view::npos) return stat;
    if (stat.type != EntryType::directory) return {};
    start = slash + 1;
  }
}

bool walked_as_listed(Storage& storage, const std::string& root, const ListedEntry& e) {
  const EntryStat there = walked_entry(storage, root, e.name);
  if (there.type == EntryType::none || there.type != e.type) return false;
  if (!e.second_name_of.empty()) {
    // A second name is the very file of the entry it names.
    const EntryStat first = walked_entry(storage, root, e.second_name_of);
    return first.type == EntryType::file && first.inode == there.inode;
  }
  return e.type != EntryType::file || !e.sized || there.size == e.size;
}

void walk_in_order(Storage& storage, const std::string& root,
                   const std::function<void(std::string_view name, const EntryStat& stat)>& each) {
  for (OrderedWalk walk(storage, root); walk.at_entry(); walk.next()) {
    each(walk.name(), walk.stat());
  }
}

bool put_back_written_names(Storage& storage, const Paths& p, const StagedListing& listed,
                            std::string_view reason, StepFailure* why) {
  std::unordered_set<std::string> moved_away;  // written names already put back
  for (const Placed& placed : listed.rewritten) {
    const ListedEntry& e = placed.entry;
    if (walked_as_listed(storage, p.staging, e)) continue;
    ListedEntry as_written = e;
    as_written.name = listed.kind().written_name(e.name);
    // A name that is another entry's too, or was put back already, holds that entry's file.
    if (as_written.name.empty() || parent(as_written.name) != parent(e.name) ||
        listed.written_listed.count(as_written.name) || moved_away.count(as_written.name) ||
        !walked_as_listed(storage, p.staging, as_written)) {
      why->file = e.name;
      why->error = reason;
      return false;
    }
    // The unpacker gave the directory its mode already, which may be read-only.
    const std::string_view dir = parent(e.name);
    const WritableWhile writable(
        storage.open_dir(dir.empty() ? p.staging : p.staging + "/" + std::string(dir)));
    errno = 0;
    const NewName moved =
        storage.rename_new(p.staging + "/" + as_written.name, p.staging + "/" + e.name);
    if (moved != NewName::moved) {
      refused(why, e.name);
      if (moved == NewName::taken) why->error = reason;
      return false;
    }
    moved_away.insert(std::move(as_written.name));
  }
  return true;
}

bool restore_absolute_links(Storage& storage, const Paths& p, const StagedListing& listed,
                            StepFailure* why) {
  const std::string rebased = p.staging + "/";
  for (const Placed& placed : listed.links) {
    const std::string& name = placed.entry.name;
    const EntryStat stat = walked_entry(storage, p.staging, name);
    if (stat.type != EntryType::link || stat.size <= static_cast<int64_t>(rebased.size())) {
      continue;
    }
    const std::string link = rebased + name;
    const std::string target = storage.read_link(link);
    if (target.compare(0, rebased.size(), rebased) != 0) continue;
    // Writing the link again changes its directory's time, which the unpacker had set.
    const std::string_view dir = parent(name);
    const EntryStat dir_stat =
        dir.empty() ? EntryStat{} : walked_entry(storage, p.staging, std::string(dir));
    if (!attempt(why, link,
                 [&] { return storage.replace_link(link, target.substr(rebased.size() - 1)); })) {
      return false;
    }
    if (dir_stat.type == EntryType::directory) {
      storage.set_modified(rebased + std::string(dir), dir_stat.modified_ns);
    }
  }
  return true;
}

void give_directory_modes(Storage& storage, ArchiveReader& reader, const Paths& p,
                          MovedWhole& moved) {
  // Only those that differ are held; a name listed twice takes its last listing's mode.
  std::map<std::string, uint32_t> differ;
  const ArchiveRead read =
      reader.read(p.archive, ArchivePass::headers, [&](const ArchivedEntry& e) {
        if (e.type != ArchivedType::directory || !e.mode_recorded) return;
        std::string name = normal_name(e.name);
        const EntryStat stat = walked_entry(storage, p.work, name);
        if (stat.type == EntryType::directory && (stat.mode & 07777) != e.mode) {
          differ[std::move(name)] = e.mode;
        } else {
          differ.erase(name);
        }
      });
  if (!read.ok) return;
  // A name comes after the directories above it: backwards, each comes before them.  One the
  // file system gives no mode (FAT, exFAT) stays as the unpacker wrote it.
  for (auto it = differ.rbegin(); it != differ.rend(); ++it) {
    const std::string dir = p.work + "/" + it->first;
    const EntryStat stat = walked_entry(storage, p.work, it->first);
    if (stat.type == EntryType::directory) {
      storage.take_mode(FileMode{it->second, stat.owner, stat.group}, dir);
    }
  }
  if (!differ.empty()) moved.names.clear();
}

namespace {

/// The proof's side of the merge: the listing's entries, and the extra ones merged in, each
/// met against the walk as they come in walk order.
class Prover {
 public:
  Prover(Storage& storage, const std::string& staging, const StagedListing& listed, bool exact,
         bool clear_set_id, ReadNames* names, ReadDirs* read, StagedProof& found)
      : walk_(storage, staging, read, clear_set_id ? &found.set_id_kept : nullptr),
        listed_(listed),
        exact_(exact),
        names_(names),
        found_(found) {}

  /// The entry `e` at `order`: every entry of the walk before it is done with first.
  void entry(const ListedEntry& e, uint64_t order) {
    while (walk_.at_entry() && walk_order_less(walk_.name(), e.name)) walked(&e.name);
    if (!walk_.at_entry() || walk_.name() != e.name) return missing(e.name, order);
    matched_ = true;
    const EntryStat& there = walk_.stat();
    if (there.type != e.type) return missing(e.name, order);
    if (!e.second_name_of.empty()) {
      seconds_.push_back({e.second_name_of, there.inode, order, e.name});
    } else if (e.type == EntryType::file && e.sized && there.size != e.size) {
      missing(e.name, order);
    }
  }

  /// After the last entry: what the walk has left is not listed; a second name must be the
  /// file of the entry it names.
  void finish() {
    while (walk_.at_entry()) walked(nullptr);
    for (const Second& s : seconds_) {
      const auto first = firsts_.find(s.named);
      if (first == firsts_.end() || first->second.type != EntryType::file ||
          first->second.inode != s.inode) {
        missing(s.name, s.order);
      }
    }
  }

 private:
  struct Second {
    std::string named;
    uint64_t inode;
    uint64_t order;
    std::string name;
  };

  /// The walk's entry, which comes before the listed name `next` (nullptr: past the last).
  void walked(const std::string* next) {
    const std::string_view name = walk_.name();
    const EntryStat& stat = walk_.stat();
    if (names_ != nullptr) names_->add(name);
    if (!listed_.named.empty()) {
      if (const auto wanted = listed_.named.find(std::string(name));
          wanted != listed_.named.end()) {
        firsts_.emplace(*wanted, stat);
      }
    }
    // A directory on the way to an entry listed is followed at once by that entry.
    const bool on_the_way =
        stat.type == EntryType::directory && next != nullptr && below(*next, name);
    if (exact_ && !matched_ && !on_the_way && !found_.unlisted) found_.unlisted.emplace(name);
    matched_ = false;
    walk_.next();
  }

  void missing(const std::string& name, uint64_t order) {
    if (found_.missing && missing_order_ < order) return;
    found_.missing = name;
    missing_order_ = order;
  }

  OrderedWalk walk_;
  const StagedListing& listed_;
  const bool exact_;
  ReadNames* names_;
  StagedProof& found_;
  uint64_t missing_order_ = 0;
  bool matched_ = false;  ///< The walk's entry is listed.
  std::vector<Second> seconds_;
  std::unordered_map<std::string, EntryStat> firsts_;
};

}  // namespace

bool prove_staged(Storage& storage, const std::string& staging, StagedListing& listed,
                  std::optional<uint64_t> left_out, std::vector<ListedEntry> extra, bool exact,
                  bool clear_set_id, ReadNames* names, ReadDirs* walked, StagedProof& found) {
  std::stable_sort(extra.begin(), extra.end(), [](const ListedEntry& a, const ListedEntry& b) {
    return walk_order_less(a.name, b.name);
  });
  Prover prover(storage, staging, listed, exact, clear_set_id, names, walked, found);
  size_t next_extra = 0;
  std::string last_listed;
  bool any_listed = false;
  // The extra entries up to `name` (all of them without it); a file of a name listed too
  // counts as the listed entry.
  const auto extras_before = [&](const std::string* name) {
    for (; next_extra < extra.size() &&
           (name == nullptr || walk_order_less(extra[next_extra].name, *name));
         ++next_extra) {
      const ListedEntry& e = extra[next_extra];
      if (e.type == EntryType::file && any_listed && e.name == last_listed) continue;
      prover.entry(e, listed.count() + next_extra);
    }
  };
  const bool read = listed.each([&](const ListedEntry& e, uint64_t order) {
    extras_before(&e.name);
    last_listed = e.name;
    any_listed = true;
    if (order != left_out) prover.entry(e, order);
    return true;
  });
  if (!read) return false;
  extras_before(nullptr);
  prover.finish();
  return true;
}

bool merge(Storage& storage, const Paths& p, const std::string& relative, StepFailure* why,
           MovedWhole* moved) {
  const std::string from = relative.empty() ? p.staging : p.staging + "/" + relative;
  const std::string to = relative.empty() ? p.work : p.work + "/" + relative;
  std::vector<std::string> names = storage.list_names(from);
  std::sort(names.begin(), names.end());
  // Held open for the look at each incoming entry's type, which costs no look-up of its path.
  const std::unique_ptr<OpenDir> staged = storage.open_dir(from);
  // Read-only directories of the archive, or the work directory's own, take and give up
  // entries while they may be written; they are as they were afterwards.
  std::optional<WritableWhile> giving;
  std::optional<WritableWhile> taking;
  if (!relative.empty()) {
    giving.emplace(storage.open_dir(from));
    taking.emplace(storage.open_dir(to));
  }
  for (const std::string& name : names) {
    const std::string source = from + "/" + name;
    const std::string target = to + "/" + name;
    why->file = target;
    if (target == p.own_dir || target == p.kept_dir || target == p.archive ||
        target == p.temporary) {
      return false;
    }
    const EntryStat staged_entry = staged ? staged->stat(name) : EntryStat{};
    const EntryType type = staged_entry.type;
    if (type == EntryType::file || type == EntryType::link) {
      // One rename moves it, new or over a file or link (the entry itself, never what a link
      // points to); only a directory there refuses it.
      errno = 0;
      if (storage.rename(source, target)) continue;
      const int error = errno;
      if (storage.stat(target).type == EntryType::directory) return false;
      errno = error;
      refused(why, target);
      return false;
    }
    // A directory moves into another one only while it may be written (its ".." changes).
    std::optional<WritableWhile> moving;
    if (type == EntryType::directory && (staged_entry.mode & kOwnerWrite) == 0) {
      moving.emplace(staged->open_dir(name));
    }
    // Most directories are new to the work directory: one rename that replaces nothing moves
    // them whole.
    errno = 0;
    const NewName renamed = storage.rename_new(source, target);
    if (renamed == NewName::moved) {
      if (moved && moved->read && moved->names.size() == kMostMovedWhole) {
        *moved = MovedWhole{};
      } else if (moved && moved->read && type == EntryType::directory) {
        moved->names.push_back(relative.empty() ? name : relative + "/" + name);
      }
      continue;
    }
    if (renamed == NewName::failed) {
      refused(why, target);
      return false;
    }
    const EntryType there = storage.stat(target).type;
    if (there == EntryType::file || there == EntryType::link) {
      // Replaced by one rename, unless a directory comes in its place: the incoming entry's
      // type is looked at only then.
      errno = 0;
      if (storage.rename(source, target)) continue;
      const int error = errno;
      if (storage.stat(source).type != EntryType::directory) {
        errno = error;
        refused(why, target);
        return false;
      }
      if (!attempt(why, target, [&] { return storage.remove(target); })) return false;
      if (!attempt(why, target, [&] { return storage.rename(source, target); })) return false;
      continue;
    }
    const EntryStat incoming = storage.stat(source);
    if (incoming.type == EntryType::directory && there == EntryType::directory) {
      if (!merge(storage, p, relative.empty() ? name : relative + "/" + name, why, moved)) {
        return false;
      }
      // Not looked at: a time that cannot be set is no reason to stop.
      storage.set_modified(target, incoming.modified_ns);
      continue;
    }
    if (there == EntryType::directory) return false;
    if (incoming.type == EntryType::directory && there != EntryType::none &&
        !attempt(why, target, [&] { return storage.remove(target); })) {
      return false;
    }
    if (!attempt(why, target, [&] { return storage.rename(source, target); })) return false;
  }
  return true;
}

}  // namespace quelm
