#include "archive/kept.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "archive/own_dirs.h"
#include "archive/paths.h"
#include "archive/work_tree.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"
#include "texts/settings.h"

namespace quelm {
namespace {

bool keeping(System& sys) {
  return !sys.str.equal(sys.v.repack_unchanged_setting, texts::affirmative_word);
}

/// The name with its backslashes and line ends escaped, as `unescaped` reads them.
std::string escaped(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

constexpr std::string_view kTypeLetters = "-fdlo";

std::string stat_text(const EntryStat& e) {
  return std::to_string(e.inode) + " " + std::to_string(e.size) + " " +
         std::to_string(e.modified_ns) + " " + std::to_string(e.changed_ns);
}

/// The four numbers of stat_text from `f[first]` on; nothing when one is no number.
std::optional<EntryStat> stat_of(const Fields& f, size_t first, EntryType type) {
  if (f.size() < first + 4) return std::nullopt;
  const auto inode = number(f[first]);
  const auto size = number(f[first + 1]);
  const auto modified = number(f[first + 2]);
  const auto changed = number(f[first + 3]);
  if (!inode || !size || !modified || !changed) return std::nullopt;
  return EntryStat{type, *size, static_cast<uint64_t>(*inode), *modified, *changed};
}

std::string record_text(System& sys, const KeptRecord& r) {
  std::string out = expanded(sys, texts::kept_record_header) + "\n";
  out += expanded(sys, texts::kept_path_word) + " " + escaped(r.path) + "\n";
  if (r.archive)
    out += expanded(sys, texts::kept_archive_word) + " " + stat_text(*r.archive) + "\n";
  if (r.mode) {
    out += expanded(sys, texts::kept_mode_word) + " " + std::to_string(r.mode->bits) + " " +
           std::to_string(r.mode->owner) + " " + std::to_string(r.mode->group) + "\n";
  }
  if (r.method_kind != 0) {
    out += expanded(sys, texts::kept_method_word) + " " + std::to_string(r.method_kind) + " " +
           escaped(r.method) + "\n";
  }
  if (r.tree) {
    out += expanded(sys, texts::kept_tree_word) + "\n";
    for (const WorkEntry& e : *r.tree) {
      out += kTypeLetters[static_cast<size_t>(e.stat.type)];
      out += " " + stat_text(e.stat) + " " + escaped(e.name) + "\n";
    }
  }
  return out + expanded(sys, texts::kept_end_word) + "\n";
}

bool make_kept_dir(System& sys, const Paths& p) {
  return sys.host.storage->stat(p.kept_dir).type == EntryType::directory ||
         make_marked_dir(sys, p.kept_dir, p.kept_mark);
}

/// The directory a name lies in ("" at the top).
std::string_view directory_of(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

/// A name that a list of names holds on one line as it stands.
bool listable(std::string_view name) {
  return name.find_first_of("\n\r") == std::string_view::npos;
}

bool same_tree(const std::vector<WorkEntry>& a, const std::vector<WorkEntry>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const WorkEntry& x, const WorkEntry& y) { return x.name == y.name && x.stat == y.stat; });
}

int64_t latest_time(const std::vector<WorkEntry>& tree) {
  int64_t latest = 0;
  for (const WorkEntry& e : tree)
    latest = std::max({latest, e.stat.modified_ns, e.stat.changed_ns});
  return latest;
}

}  // namespace

std::optional<KeptRecord> read_record(System& sys, const std::string& path) {
  KeptRecord r;
  const std::string header = expanded(sys, texts::kept_record_header);
  const std::string path_word = expanded(sys, texts::kept_path_word);
  const std::string archive_word = expanded(sys, texts::kept_archive_word);
  const std::string method_word = expanded(sys, texts::kept_method_word);
  const std::string mode_word = expanded(sys, texts::kept_mode_word);
  const std::string tree_word = expanded(sys, texts::kept_tree_word);
  const std::string end_word = expanded(sys, texts::kept_end_word);
  bool started = false;
  bool ended = false;
  bool whole = true;
  const bool read = sys.host.storage->read_lines(path, [&](std::string_view line) {
    if (!whole || ended) {
      whole = false;
      return;
    }
    if (!started) {
      started = whole = line == header;
      return;
    }
    const Fields f = fields(line, r.tree ? 5 : 2);
    const std::string_view rest = f.rest;
    if (r.tree && line != end_word) {
      const size_t type = f.empty() || f[0].size() != 1 ? 0 : kTypeLetters.find(f[0][0]);
      const auto stat = stat_of(f, 1, static_cast<EntryType>(type));
      whole = type != 0 && type != std::string_view::npos && stat && !rest.empty();
      if (whole) r.tree->push_back({unescaped(rest), *stat});
    } else if (line == end_word) {
      ended = true;
    } else if (line == tree_word) {
      r.tree.emplace();
    } else if (!f.empty() && f[0] == path_word) {
      r.path = unescaped(line.substr(std::min(line.size(), path_word.size() + 1)));
    } else if (!f.empty() && f[0] == archive_word) {
      r.archive = stat_of(fields(line, 5), 1, EntryType::file);
      whole = r.archive.has_value();
    } else if (!f.empty() && f[0] == mode_word) {
      const Fields m = fields(line, 4);
      const auto bits = m.size() == 4 ? number(m[1]) : std::nullopt;
      const auto owner = m.size() == 4 ? number(m[2]) : std::nullopt;
      const auto group = m.size() == 4 ? number(m[3]) : std::nullopt;
      whole = bits && owner && group && *bits <= 07777 && *owner <= UINT32_MAX &&
              *group <= UINT32_MAX && m.rest.empty();
      if (whole) {
        r.mode = FileMode{static_cast<uint32_t>(*bits), static_cast<uint32_t>(*owner),
                          static_cast<uint32_t>(*group)};
      }
    } else if (f.size() == 2 && f[0] == method_word) {
      const auto kind = number(f[1]);
      whole = kind && *kind >= 1 && *kind <= 4;
      r.method_kind = static_cast<int>(kind.value_or(0));
      r.method = unescaped(rest);
    } else {
      whole = false;
    }
  });
  if (!read || !whole || !ended || r.path.empty()) return std::nullopt;
  return r;
}

bool write_record(System& sys, const Paths& p, const KeptRecord& r) {
  Storage& storage = *sys.host.storage;
  if (!make_kept_dir(sys, p)) return false;
  if (!storage.write_file(p.record_new, record_text(sys, r)) || !storage.sync(p.record_new) ||
      !storage.rename(p.record_new, p.record)) {
    storage.remove(p.record_new);
    return false;
  }
  storage.sync(p.kept_dir);
  return true;
}

bool archive_leaves(System& sys, const KindSpec& kind, const Paths& p,
                    const ListedInWalkOrder& listed, StepFailure* why) {
  Storage& storage = *sys.host.storage;
  KeptRecord record;
  record.path = p.archive;
  record.mode = storage.mode_of(p.archive);
  if (const auto old = read_record(sys, p.record); old && old->archive &&
                                                   *old->archive == storage.stat(p.archive) &&
                                                   old->method_kind == kind.number()) {
    record.method_kind = old->method_kind;
    record.method = old->method;
  }
  // An earlier kept archive goes before this one leaves its name: no record pairs with it.
  if (storage.stat(p.kept_archive).type != EntryType::none &&
      !attempt(why, p.kept_archive, [&] { return storage.remove(p.kept_archive); })) {
    return false;
  }
  if (record.method_kind != 0 && keeping(sys) && make_kept_dir(sys, p) &&
      storage.rename(p.archive, p.kept_archive)) {
    storage.sync(parent_of(p.archive));
    std::vector<WorkEntry> tree = collect(storage, p, kind).packed;
    // Whatever changes from the record on gets a later change time than any entry has now.
    if (tree_is_the_archive(tree, listed) && storage.write_later_than(p.probe, latest_time(tree))) {
      record.archive = storage.stat(p.kept_archive);
      record.tree = std::move(tree);
    }
    storage.remove(p.probe);
    if (!record.tree) storage.remove(p.kept_archive);
    // When the record cannot be written the kept archive pairs with none: it is packed anew.
    write_record(sys, p, record);
    return true;
  }
  write_record(sys, p, record);
  // Deleted by its name in the run, so that the packing run writes it back under its spelling.
  return attempt(why, p.archive, [&] {
    return sys.files.delete_file(sys.str.expand(archive_file(sys, kind), true));
  });
}

std::optional<FileMode> replaced_mode(System& sys, const Paths& p) {
  if (auto kept = sys.host.storage->mode_of(p.kept_archive)) return kept;
  const auto record = read_record(sys, p.record);
  return record && record->path == p.archive ? record->mode : std::nullopt;
}

void note_packed(System& sys, const KindSpec& kind, const Paths& p, std::string_view method) {
  Storage& storage = *sys.host.storage;
  KeptRecord record;
  record.path = p.archive;
  record.archive = storage.stat(p.archive);
  record.method_kind = kind.number();
  record.method = method;
  write_record(sys, p, record);
  for (const KindSpec& other : kinds()) {
    const std::string kept = kept_archive_of(sys, p.kept_dir, other);
    if (storage.stat(kept).type != EntryType::none) storage.remove(kept);
  }
}

bool tree_is_the_archive(const std::vector<WorkEntry>& tree,
                         const std::vector<ListedEntry>& listed) {
  const ListedIndex in_archive = index_of(listed);
  if (in_archive.size() != tree.size()) return false;
  // The tree's names are all different, so equal counts and every name found is equality.
  return std::all_of(tree.begin(), tree.end(), [&](const WorkEntry& e) {
    const auto found = in_archive.find(e.name);
    return found != in_archive.end() && found->second->type == e.stat.type;
  });
}

bool tree_is_the_archive(const std::vector<WorkEntry>& tree, const ListedInWalkOrder& listed) {
  // Entries of one name come together: the last of them is the one that counts.
  size_t at = 0;
  std::optional<ListedEntry> last;
  bool same = true;
  const auto matches = [&](const ListedEntry& e) {
    return at < tree.size() && tree[at].name == e.name && tree[at].stat.type == e.type;
  };
  const bool read = listed([&](const ListedEntry& e) {
    if (last && last->name != e.name) {
      same = matches(*last);
      ++at;
    }
    last = e;
    return same;
  });
  if (!read || !same) return false;
  if (last) {
    if (!matches(*last)) return false;
    ++at;
  }
  return at == tree.size();
}

std::optional<KeptRecord> usable_kept(System& sys, const KindSpec& kind, const Paths& p,
                                      std::string_view method) {
  Storage& storage = *sys.host.storage;
  if (!keeping(sys) || storage.stat(p.archive).type != EntryType::none) return std::nullopt;
  auto record = read_record(sys, p.record);
  if (!record || !record->tree || !record->archive || record->method_kind != kind.number() ||
      record->method != method || record->path != p.archive ||
      storage.stat(p.kept_archive) != *record->archive) {
    return std::nullopt;
  }
  return record;
}

bool put_back_kept(System& sys, const KindSpec& kind, const Paths& p, std::string_view method,
                   const KeptRecord& kept, const std::vector<WorkEntry>& now) {
  Storage& storage = *sys.host.storage;
  if (!same_tree(now, *kept.tree) || !storage.rename(p.kept_archive, p.archive)) return false;
  storage.sync(parent_of(p.archive));
  note_packed(sys, kind, p, method);
  // The kept archive holds exactly the tree.
  if (kind.moves) remove_packed(storage, p, now, nullptr);
  return true;
}

std::optional<KeptChanges> kept_changes(const KindSpec& kind, const KeptRecord& kept,
                                        const std::vector<WorkEntry>& now) {
  const Update& update = kind.update;
  if (update.add == nullptr || now.empty()) return std::nullopt;
  std::unordered_map<std::string_view, const WorkEntry*> before;
  before.reserve(kept.tree->size());
  for (const WorkEntry& e : *kept.tree) before.emplace(e.name, &e);
  KeptChanges changes;
  const auto remove = [&](const WorkEntry& e) {
    changes.remove.push_back(e.name);
    if (e.stat.type == EntryType::directory) changes.remove.back() += update.directory_mark.text;
  };
  // New directories that the archiver takes in whole when it adds them: what is below one is
  // not named.
  std::unordered_set<std::string_view> taken_whole;
  size_t changed = 0;
  int64_t changed_bytes = 0;
  int64_t bytes = 0;
  for (const WorkEntry& e : now) {
    bytes += e.stat.size;
    const auto found = before.find(e.name);
    const WorkEntry* was = found == before.end() ? nullptr : found->second;
    if (was != nullptr) before.erase(found);
    if (was != nullptr && was->stat.type == e.stat.type &&
        (e.stat.type == EntryType::directory || was->stat == e.stat)) {
      continue;
    }
    ++changed;
    changed_bytes += e.stat.size;
    // One whose type changed goes first; a file or link is replaced as it is added.
    if (was != nullptr && was->stat.type != e.stat.type) remove(*was);
    if (taken_whole.count(directory_of(e.name))) {
      if (e.stat.type == EntryType::directory) taken_whole.insert(e.name);
      continue;
    }
    if (update.recurses && e.stat.type == EntryType::directory) taken_whole.insert(e.name);
    changes.add.push_back(e.name);
  }
  // What is left was removed.  The record's order, so that the list is the same every time.
  for (const WorkEntry& e : *kept.tree) {
    if (before.count(e.name)) {
      ++changed;
      remove(e);
    }
  }
  const auto over = [&](int64_t part, int64_t whole) {
    return part * 100 > whole * update.most_changed_percent;
  };
  if (over(static_cast<int64_t>(changed), static_cast<int64_t>(now.size())) ||
      (bytes > 0 && over(changed_bytes, bytes))) {
    return std::nullopt;
  }
  const auto all_listable = [](const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), listable);
  };
  if (!all_listable(changes.add) || !all_listable(changes.remove)) return std::nullopt;
  return changes;
}

void forget_unpacked_trees(System& sys) {
  for (const KindSpec& kind : kinds()) {
    const auto p = paths_of(sys, kind);
    if (!p) continue;
    auto record = read_record(sys, p->record);
    if (!record || !record->tree) continue;
    record->tree.reset();
    record->archive.reset();
    if (!write_record(sys, *p, *record)) sys.host.storage->remove(p->record);
  }
}

}  // namespace quelm
