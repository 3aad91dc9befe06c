#include "archive/work_tree.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/own_dirs.h"
#include "archive/paths.h"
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

/// A name that stays inside the directory it is unpacked into.
bool contained(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

/// Why the kind leaves the entry; an empty text when it packs it.  `named` holds the files of
/// more than one name that have been met.
Fixed left_because(const KindSpec& kind, const WorkEntry& e, std::unordered_set<uint64_t>& named) {
  if (kind.record.carries_any() && e.name == texts::link_record_name.text) {
    return texts::cannot_hold_own_names;
  }
  if (kind.cannot_hold) {
    if (const Fixed reason = kind.cannot_hold(e); !reason.text.empty()) return reason;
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

bool collect(Storage& storage, const Paths& p, const KindSpec& kind, const std::string& relative,
             WorkTree& out, std::unordered_set<uint64_t>& named) {
  std::vector<DirEntry> entries =
      storage.list_entries(relative.empty() ? p.work : p.work + "/" + relative);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  using Line = PackedTree::Line;
  const bool whole = !may_leave_a_file(p, kind, relative, entries);
  bool first_file = true;
  for (DirEntry& found : entries) {
    WorkEntry e{relative.empty() ? std::move(found.name) : relative + "/" + found.name, found.stat};
    Choice choice = Choice::leave_all_below;
    if (!is_own(p, e.name)) {
      const Fixed reason = left_because(kind, e, named);
      if (reason.text.empty()) {
        choice = kind.packs(e);
        if (choice == Choice::pack) note_packed_file(kind, e, out.record);
      } else if (!record_carries(storage, p, kind, e, reason, out.record)) {
        out.left.push_back({e.name, reason});
      }
    }
    if (choice == Choice::leave_all_below) continue;
    if (e.stat.type == EntryType::directory) {
      if (choice == Choice::pack && !out.packed.add(e, Line::own)) return false;
      if (!collect(storage, p, kind, e.name, out, named)) return false;
    } else if (choice == Choice::pack) {
      const Line line = !whole ? Line::own : first_file ? Line::first_of_whole : Line::whole;
      first_file = false;
      if (!out.packed.add(e, line)) return false;
    }
  }
  return true;
}

/// Every packed entry's payload: its status as this process holds it, and its line.
std::string packed_payload(const EntryStat& stat, PackedTree::Line line) {
  std::string out(sizeof stat + 1, '\0');
  std::memcpy(out.data(), &stat, sizeof stat);
  out.back() = static_cast<char>(line);
  return out;
}

/// An archive's entry's payload: its type, whether it is sized, and its size.
std::string listed_payload(const ListedEntry& e) {
  std::string out(2 + sizeof e.size, '\0');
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

}  // namespace

const EntryStat* Walked::find(std::string_view name) const {
  const size_t slash = name.find_last_of('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : name.substr(0, slash);
  const std::string_view own = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto read = dirs.find(dir);
  if (read == dirs.end()) return nullptr;
  const auto at =
      std::lower_bound(read->second.begin(), read->second.end(), own,
                       [](const DirEntry& e, std::string_view wanted) { return e.name < wanted; });
  return at != read->second.end() && at->name == own ? &at->stat : nullptr;
}

void walk(Storage& storage, const std::string& root, const std::string& relative, Walked& out) {
  // The map's elements stay where they are as it grows, so the list can be walked in place.
  std::vector<DirEntry>& read = out.dirs[relative] =
      storage.list_entries(relative.empty() ? root : root + "/" + relative);
  std::sort(read.begin(), read.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& e : read) {
    if (e.stat.type == EntryType::directory) {
      walk(storage, root, relative.empty() ? e.name : relative + "/" + e.name, out);
    }
  }
}

bool on_disk_as_listed(const Walked& found, const ListedEntry& e) {
  if (!contained(e.name)) return false;
  const EntryStat* there = found.find(e.name);
  if (there == nullptr || there->type != e.type) return false;
  if (!e.second_name_of.empty()) {
    // A second name is the very file of the entry it names.
    const EntryStat* first = found.find(e.second_name_of);
    return first != nullptr && first->type == EntryType::file && first->inode == there->inode;
  }
  return e.type != EntryType::file || !e.sized || there->size == e.size;
}

bool put_back_written_names(Storage& storage, const KindSpec& kind, const Paths& p,
                            const std::vector<ListedEntry>& listed, Walked& staged,
                            std::string_view reason, StepFailure* why) {
  if (kind.written_name == nullptr) return true;
  const auto parent = [](std::string_view name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
  };
  std::unordered_set<std::string_view> names;  // of the listed entries, once one is missing
  std::unordered_set<std::string> moved_away;  // written names already put back
  bool stale = false;                          // `staged` is from before a rename
  for (const ListedEntry& e : listed) {
    if (on_disk_as_listed(staged, e)) continue;
    ListedEntry as_written = e;
    as_written.name = kind.written_name(e.name);
    // Not written otherwise: the check that follows names it as missing.
    if (as_written.name == e.name) continue;
    if (names.empty()) {
      for (const ListedEntry& other : listed) names.insert(other.name);
    }
    // A name that is another entry's too, or was put back already, holds that entry's file.
    if (as_written.name.empty() || parent(as_written.name) != parent(e.name) ||
        names.count(as_written.name) || moved_away.count(as_written.name) ||
        !on_disk_as_listed(staged, as_written)) {
      why->file = e.name;
      why->error = reason;
      return false;
    }
    errno = 0;
    const NewName moved =
        storage.rename_new(p.staging + "/" + as_written.name, p.staging + "/" + e.name);
    if (moved != NewName::moved) {
      refused(why, e.name);
      if (moved == NewName::taken) why->error = reason;
      return false;
    }
    moved_away.insert(std::move(as_written.name));
    stale = true;
    // What the directory holds has moved with it: its entries are looked for anew.
    if (e.type == EntryType::directory) {
      staged = Walked{};
      walk(storage, p.staging, "", staged);
      stale = false;
    }
  }
  if (stale) {
    staged = Walked{};
    walk(storage, p.staging, "", staged);
  }
  return true;
}

std::optional<std::string> unlisted_entry(const Walked& staged,
                                          const std::vector<ListedEntry>& listed) {
  std::unordered_set<std::string_view> held;
  held.reserve(listed.size() * 2);
  for (const ListedEntry& e : listed) {
    const std::string_view name = e.name;
    held.insert(name);
    for (size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1)) {
      held.insert(name.substr(0, slash));
    }
  }
  std::optional<std::string> unlisted;
  staged.each([&](std::string_view name, const EntryStat&) {
    if (held.count(name)) return true;
    unlisted.emplace(name);
    return false;
  });
  return unlisted;
}

const ListedEntry* first_through_link(const std::vector<ListedEntry>& listed) {
  std::unordered_map<std::string_view, size_t> links;  // name -> times listed
  for (const ListedEntry& e : listed) {
    if (e.type == EntryType::link) links.emplace(e.name, 0);
  }
  if (links.empty()) return nullptr;
  for (const ListedEntry& e : listed) {
    if (const auto same = links.find(e.name); same != links.end() && ++same->second > 1) {
      return &e;
    }
    for (size_t slash = e.name.find('/'); slash != std::string::npos;
         slash = e.name.find('/', slash + 1)) {
      if (links.count(std::string_view(e.name).substr(0, slash))) return &e;
    }
  }
  return nullptr;
}

bool restore_absolute_links(Storage& storage, const Paths& p, const Walked& staged,
                            StepFailure* why) {
  const std::string rebased = p.staging + "/";
  return staged.each([&](std::string_view name, const EntryStat& stat) {
    if (stat.type != EntryType::link || stat.size <= static_cast<int64_t>(rebased.size())) {
      return true;
    }
    const std::string link = rebased + std::string(name);
    const std::string target = storage.read_link(link);
    if (target.compare(0, rebased.size(), rebased) != 0) return true;
    if (!attempt(why, link,
                 [&] { return storage.replace_link(link, target.substr(rebased.size() - 1)); })) {
      return false;
    }
    // Writing the link again changed its directory's time, which the unpacker had set.
    const size_t slash = name.find_last_of('/');
    if (slash == std::string_view::npos) return true;
    const std::string_view parent = name.substr(0, slash);
    if (const EntryStat* dir = staged.find(parent)) {
      storage.set_modified(rebased + std::string(parent), dir->modified_ns);
    }
    return true;
  });
}

bool merge(Storage& storage, const Paths& p, const Walked& staged, const std::string& relative,
           StepFailure* why) {
  const std::string from = relative.empty() ? p.staging : p.staging + "/" + relative;
  const std::string to = relative.empty() ? p.work : p.work + "/" + relative;
  const auto read = staged.dirs.find(relative);
  // Every staged directory was read; one that was not could not be moved whole.
  if (read == staged.dirs.end()) {
    why->file = from;
    return false;
  }
  for (const DirEntry& entry : read->second) {
    const std::string& name = entry.name;
    const std::string source = from + "/" + name;
    const std::string target = to + "/" + name;
    why->file = target;
    if (target == p.own_dir || target == p.kept_dir || target == p.archive ||
        target == p.temporary) {
      return false;
    }
    // Most names are new to the work directory: one rename that replaces nothing moves them.
    errno = 0;
    const NewName moved = storage.rename_new(source, target);
    if (moved == NewName::moved) continue;
    if (moved == NewName::failed) {
      refused(why, target);
      return false;
    }
    const std::string inner = relative.empty() ? name : relative + "/" + name;
    const EntryType incoming = entry.stat.type;
    const EntryType there = storage.stat(target).type;
    if (incoming == EntryType::directory && there == EntryType::directory) {
      if (!merge(storage, p, staged, inner, why)) return false;
      // Not looked at: a time that cannot be set is no reason to stop.
      storage.set_modified(target, entry.stat.modified_ns);
      continue;
    }
    if (there == EntryType::directory) return false;
    if (incoming == EntryType::directory && there != EntryType::none &&
        !attempt(why, target, [&] { return storage.remove(target); })) {
      return false;
    }
    if (!attempt(why, target, [&] { return storage.rename(source, target); })) return false;
  }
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
  latest_ns_ = std::max({latest_ns_, e.stat.modified_ns, e.stat.changed_ns});
  return spool_.add(e.name, packed_payload(e.stat, line));
}

bool PackedTree::Reader::next(Entry& e) {
  std::string_view payload;
  if (failed_ || !records_->next(e.name, payload)) return false;
  if (payload.size() != sizeof e.stat + 1) {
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
  return spool_.add(e.name, listed_payload(e));
}

bool ListedTree::Reader::next(std::string_view& name, ListedEntry& e) {
  std::string_view payload;
  if (failed_ || !records_->next(name, payload)) return false;
  if (payload.size() != 2 + sizeof e.size) {
    failed_ = true;
    return false;
  }
  e.type = static_cast<EntryType>(payload[0]);
  e.sized = payload[1] != 0;
  std::memcpy(&e.size, payload.data() + 2, sizeof e.size);
  return true;
}

bool collect(Storage& storage, const Paths& p, const KindSpec& kind, WorkTree& out,
             StepFailure* why) {
  std::unordered_set<uint64_t> named;
  errno = 0;
  if (!collect(storage, p, kind, "", out, named)) {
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

void remove_packed(Storage& storage, const Paths& p, PackedTree& packed, ListedTree* listed) {
  std::optional<ListedNames> names;
  ListedEntry in_archive;
  bool more = false;
  if (listed) {
    names.emplace(*listed);
    more = names->next(in_archive);
  }
  const auto held = [&](std::string_view name) {
    if (!listed) return true;
    while (more && walk_order_less(in_archive.name, name)) more = names->next(in_archive);
    return more && in_archive.name == name;
  };
  // The packed directories that the walk is in, the outermost first, each with whether the
  // archive holds it.
  std::vector<std::pair<std::string, bool>> open;
  std::string host;  // one buffer for every path
  const auto leave_directories = [&](std::string_view next) {
    while (!open.empty()) {
      const std::string& dir = open.back().first;
      if (next.size() > dir.size() && next.compare(0, dir.size(), dir) == 0 &&
          next[dir.size()] == '/') {
        return;
      }
      if (open.back().second) storage.remove(host.assign(p.work).append("/").append(dir));
      open.pop_back();
    }
  };
  packed.each([&](const PackedTree::Entry& e) {
    leave_directories(e.name);
    const bool in = held(e.name);
    if (e.stat.type == EntryType::directory) {
      open.emplace_back(e.name, in);
      return true;
    }
    if (!in) return true;
    host.assign(p.work).append("/").append(e.name);
    // A file written or replaced since it was looked at for packing stays: the archive may
    // not hold what it holds now.  Its change time is no sign of that: removing one name of
    // a file with two changes it.
    const EntryStat now = storage.stat(host);
    if (now.type != e.stat.type || now.inode != e.stat.inode || now.size != e.stat.size ||
        now.modified_ns != e.stat.modified_ns) {
      return true;
    }
    storage.remove(host);
    return true;
  });
  leave_directories({});
}

}  // namespace quelm
