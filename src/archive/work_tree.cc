#include "archive/work_tree.h"

#include <algorithm>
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

void collect(Storage& storage, const Paths& p, const KindSpec& kind, const std::string& relative,
             WorkTree& out, std::unordered_set<uint64_t>& named) {
  std::vector<DirEntry> entries =
      storage.list_entries(relative.empty() ? p.work : p.work + "/" + relative);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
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
    if (e.stat.type != EntryType::directory && choice != Choice::pack) out.mixed.insert(relative);
    if (choice == Choice::leave_all_below) continue;
    if (e.stat.type == EntryType::directory) {
      if (choice == Choice::pack) out.packed.push_back(e);
      collect(storage, p, kind, e.name, out, named);
    } else if (choice == Choice::pack) {
      out.packed.push_back(std::move(e));
    }
  }
}

}  // namespace

void clear_leftovers(Storage& storage, const Paths& p) {
  remove_marked_dir(storage, p.own_dir, p.own_mark);
  if (storage.stat(p.temporary).type == EntryType::file) storage.remove(p.temporary);
  for (const std::string* path : {&p.record_new, &p.probe}) {
    if (storage.stat(*path).type == EntryType::file) storage.remove(*path);
  }
}

WorkTree collect(Storage& storage, const Paths& p, const KindSpec& kind) {
  WorkTree tree;
  std::unordered_set<uint64_t> named;
  collect(storage, p, kind, "", tree, named);
  finish_record(tree.record);
  // Held to the end of the packing, beside the new archive's entries: no room to spare.
  tree.packed.shrink_to_fit();
  return tree;
}

const WorkEntry* first_not_held(const std::vector<WorkEntry>& packed, const ListedIndex& listed) {
  for (const WorkEntry& e : packed) {
    if (e.stat.type != EntryType::file && e.stat.type != EntryType::link) continue;
    const auto found = listed.find(e.name);
    if (found == listed.end() || found->second->type != e.stat.type) return &e;
    if (e.stat.type == EntryType::file && found->second->sized &&
        found->second->size != e.stat.size) {
      return &e;
    }
  }
  return nullptr;
}

void remove_packed(Storage& storage, const Paths& p, const std::vector<WorkEntry>& packed,
                   const ListedIndex* listed) {
  const auto in_archive = [&](const std::string& name) {
    return !listed || listed->count(name) != 0;
  };
  std::string host;  // one buffer for every path
  for (const WorkEntry& e : packed) {
    if (e.stat.type == EntryType::directory || !in_archive(e.name)) continue;
    host.assign(p.work).append("/").append(e.name);
    // A file written or replaced since it was looked at for packing stays: the archive may
    // not hold what it holds now.  Its change time is no sign of that: removing one name of
    // a file with two changes it.
    const EntryStat now = storage.stat(host);
    if (now.type != e.stat.type || now.inode != e.stat.inode || now.size != e.stat.size ||
        now.modified_ns != e.stat.modified_ns) {
      continue;
    }
    storage.remove(host);
  }
  for (auto e = packed.rbegin(); e != packed.rend(); ++e) {
    if (e->stat.type == EntryType::directory && in_archive(e->name)) {
      storage.remove(p.work + "/" + e->name);
    }
  }
}

}  // namespace quelm
