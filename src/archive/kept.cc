#include "archive/kept.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unordered_set>

#include "archive/entry_spool.h"
#include "archive/own_dirs.h"
#include "archive/paths.h"
#include "archive/work_tree.h"
#include "host/archive_reader.h"
#include "host/line_reader.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"
#include "texts/settings.h"

namespace quelm {
namespace {

bool keeping(System& sys) {
  return !sys.str.equal(sys.v.repack_unchanged_setting, texts::affirmative_word);
}

/// Appends the name with its backslashes and line ends escaped, as `unescaped` reads them.
void append_escaped(std::string& out, std::string_view name) {
  if (name.find_first_of("\\\n\r") == std::string_view::npos) {
    out.append(name);
    return;
  }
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
}

std::string escaped(std::string_view name) {
  std::string out;
  append_escaped(out, name);
  return out;
}

/// Appends the number in decimal.
template <typename Number>
void append_number(std::string& out, Number n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

constexpr std::string_view kTypeLetters = "-fdlo";

void append_stat(std::string& out, const EntryStat& e) {
  append_number(out, e.inode);
  out += ' ';
  append_number(out, e.size);
  out += ' ';
  append_number(out, e.modified_ns);
  out += ' ';
  append_number(out, e.changed_ns);
}

std::string stat_text(const EntryStat& e) {
  std::string out;
  append_stat(out, e);
  return out;
}

/// A number that may be negative, as a time before 1970 is.
std::optional<int64_t> signed_number(std::string_view text) {
  if (text.empty() || text[0] != '-') return number(text);
  const auto magnitude = number(text.substr(1));
  if (!magnitude) return std::nullopt;
  return -*magnitude;
}

/// The four numbers of stat_text from `f[first]` on; nothing when one is no number.
std::optional<EntryStat> stat_of(const Fields& f, size_t first, EntryType type) {
  if (f.size() < first + 4) return std::nullopt;
  const auto inode = number(f[first]);
  const auto size = number(f[first + 1]);
  const auto modified = signed_number(f[first + 2]);
  const auto changed = signed_number(f[first + 3]);
  if (!inode || !size || !modified || !changed) return std::nullopt;
  return EntryStat{type, *size, static_cast<uint64_t>(*inode), *modified, *changed};
}

/// The record's lines up to its tree.
std::string record_head(System& sys, const KeptRecord& r) {
  std::string out = expanded(sys, texts::kept_record_header) + "\n";
  out += expanded(sys, texts::kept_path_word) + " " + escaped(r.path) + "\n";
  if (r.archive)
    out += expanded(sys, texts::kept_archive_word) + " " + stat_text(*r.archive) + "\n";
  if (r.mode) {
    out += expanded(sys, texts::kept_mode_word) + " " + std::to_string(r.mode->bits) + " " +
           std::to_string(r.mode->owner) + " " + std::to_string(r.mode->group) + "\n";
  }
  if (r.totals) {
    out += expanded(sys, texts::kept_totals_word) + " " + std::to_string(r.totals->files) + " " +
           std::to_string(r.totals->bytes) + "\n";
  }
  if (r.method_kind != 0) {
    out += expanded(sys, texts::kept_method_word) + " " + std::to_string(r.method_kind) + " " +
           escaped(r.method) + "\n";
  }
  return out;
}

/// The permission bits of EntryStat::mode.
constexpr uint32_t kPermissionBits = 07777;

/// One line of the record's tree into `out`, which it replaces.  A directory's line holds its
/// permission bits, owner and group too: its times change with its entries, so they cannot
/// tell whether its own entry changed.
void tree_line(std::string& out, std::string_view name, const EntryStat& stat) {
  out.assign(1, kTypeLetters[static_cast<size_t>(stat.type)]);
  out += ' ';
  append_stat(out, stat);
  if (stat.type == EntryType::directory) {
    out += ' ';
    append_number(out, stat.mode & kPermissionBits);
    out += ' ';
    append_number(out, stat.owner);
    out += ' ';
    append_number(out, stat.group);
  }
  out += ' ';
  append_escaped(out, name);
  out += '\n';
}

/// The entry a line of the record's tree holds into `e`; false when it is not whole.
bool tree_entry(std::string_view line, WorkEntry& e) {
  const bool directory =
      !line.empty() && line[0] == kTypeLetters[static_cast<size_t>(EntryType::directory)];
  const Fields f = fields(line, directory ? 8 : 5);
  const size_t type = f.empty() || f[0].size() != 1 ? 0 : kTypeLetters.find(f[0][0]);
  if (type == 0 || type == std::string_view::npos || f.rest.empty()) return false;
  const auto stat = stat_of(f, 1, static_cast<EntryType>(type));
  if (!stat) return false;
  e.stat = *stat;
  if (directory) {
    if (f.size() != 8) return false;
    const auto bits = number(f[5]);
    const auto owner = number(f[6]);
    const auto group = number(f[7]);
    if (!bits || !owner || !group || *bits > kPermissionBits || *owner > UINT32_MAX ||
        *group > UINT32_MAX) {
      return false;
    }
    e.stat.mode = static_cast<uint32_t>(*bits);
    e.stat.owner = static_cast<uint32_t>(*owner);
    e.stat.group = static_cast<uint32_t>(*group);
  }
  // Most names hold no escape.
  if (f.rest.find('\\') == std::string_view::npos) {
    e.name.assign(f.rest);
  } else {
    e.name = unescaped(f.rest);
  }
  return true;
}

/// The line that starts a record's tree of this sort.
std::string tree_word(System& sys, RecordedTree tree) {
  return expanded(
      sys, tree == RecordedTree::packed ? texts::kept_packed_tree_word : texts::kept_tree_word);
}

/// The entries of the record's tree of the sort `tree` in the file, one at a time, in the
/// order of the walk that wrote them.
class RecordTree {
 public:
  RecordTree(System& sys, const std::string& path, RecordedTree tree)
      : tree_word_(tree_word(sys, tree)), end_word_(expanded(sys, texts::kept_end_word)) {
    auto file = sys.host.storage->open_regular(path);
    if (!file) {
      failed_ = true;
      return;
    }
    lines_.emplace(std::move(file), LineReader::Rules{});
    while (lines_->next(line_)) {
      if (line_ == tree_word_) return;
    }
    failed_ = true;
  }

  /// The next entry into `e`; false after the last one, or when a line is not whole or not
  /// after the one before it in walk order (then failed()).
  bool next(WorkEntry& e) {
    if (failed_ || ended_) return false;
    if (!lines_->next(line_) || line_ == end_word_) {
      ended_ = true;
      failed_ = line_ != end_word_ || lines_->failed();
      return false;
    }
    if (!tree_entry(line_, read_) || (started_ && !walk_order_less(last_, read_.name))) {
      failed_ = true;
      return false;
    }
    started_ = true;
    // The last name stays for the next comparison; `e` takes a copy.
    last_.swap(read_.name);
    e.name.assign(last_);
    e.stat = read_.stat;
    return true;
  }
  bool failed() const { return failed_; }

 private:
  const std::string tree_word_;
  const std::string end_word_;
  std::optional<LineReader> lines_;
  std::string line_;
  WorkEntry read_;
  std::string last_;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

/// True when the packed entries are exactly the record's tree of the sort `tree`: the same
/// names in the same order, each of the same type, inode, size, modification and change time.
bool same_as_recorded(System& sys, const Paths& p, RecordedTree tree, PackedTree& now) {
  RecordTree before(sys, p.record, tree);
  WorkEntry was;
  bool same = true;
  const bool read = now.each([&](const PackedTree::Entry& e) {
    same = before.next(was) && was.name == e.name && was.stat == e.stat;
    return same;
  });
  return read && same && !before.next(was) && !before.failed();
}

bool make_kept_dir(System& sys, const Paths& p) {
  return sys.host.storage->stat(p.kept_dir).type == EntryType::directory ||
         make_marked_dir(sys, p.kept_dir, p.kept_mark);
}

/// A name that a list of names holds on one line as it stands.
bool listable(std::string_view name) {
  return name.find_first_of("\n\r") == std::string_view::npos;
}

/// Writes the probe past `latest_ns`, so that whatever changes from now on gets a later change
/// time than any entry of the tree has, and makes sure that no program can set such a change
/// time back.  Where the file system's change times follow the modification times (exFAT, and
/// FAT, whose entries hold no change time), setting the probe's modification time a day back
/// takes its change time with it; where that time does not take (some FUSE file systems take
/// no modification time without an access time), nothing can be told.  Either way no tree is
/// recorded as unchanged there.
bool changes_show_later(Storage& storage, const std::string& probe, int64_t latest_ns) {
  constexpr int64_t kDay = 86'400'000'000'000;
  // In whole steps of two seconds, which every file system holds as they are (FAT's step).
  constexpr int64_t kStep = 2'000'000'000;
  const int64_t back = (latest_ns - kDay) / kStep * kStep;
  if (!storage.write_later_than(probe, latest_ns) || !storage.set_modified(probe, back)) {
    return false;
  }
  const EntryStat set = storage.stat(probe);
  return set.modified_ns == back && set.changed_ns > latest_ns;
}

}  // namespace

std::optional<KeptRecord> read_record(System& sys, const std::string& path) {
  KeptRecord r;
  const std::string header = expanded(sys, texts::kept_record_header);
  const std::string path_word = expanded(sys, texts::kept_path_word);
  const std::string archive_word = expanded(sys, texts::kept_archive_word);
  const std::string method_word = expanded(sys, texts::kept_method_word);
  const std::string mode_word = expanded(sys, texts::kept_mode_word);
  const std::string totals_word = expanded(sys, texts::kept_totals_word);
  const std::string tree_word = expanded(sys, texts::kept_tree_word);
  const std::string packed_tree_word = expanded(sys, texts::kept_packed_tree_word);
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
    // The tree's lines are looked at when the tree is compared.
    if (r.tree != RecordedTree::none && line != end_word) return;
    const Fields f = fields(line, 2);
    const std::string_view rest = f.rest;
    if (line == end_word) {
      ended = true;
    } else if (line == tree_word) {
      r.tree = RecordedTree::unpacked;
    } else if (line == packed_tree_word) {
      r.tree = RecordedTree::packed;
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
    } else if (!f.empty() && f[0] == totals_word) {
      const Fields t = fields(line, 3);
      const auto files = t.size() == 3 ? number(t[1]) : std::nullopt;
      const auto bytes = t.size() == 3 ? number(t[2]) : std::nullopt;
      whole = files && bytes && t.rest.empty();
      if (whole) r.totals = ArchiveTotals{*files, *bytes};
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

bool write_record(System& sys, const Paths& p, const KeptRecord& r, PackedTree* tree) {
  Storage& storage = *sys.host.storage;
  if (!make_kept_dir(sys, p)) return false;
  const auto write = [&] {
    auto out = storage.open_write(p.record_new);
    if (!out || !out->write(record_head(sys, r))) return false;
    if (r.tree != RecordedTree::none && tree != nullptr) {
      bool written = out->write(tree_word(sys, r.tree) + "\n");
      std::string line;
      const bool read = tree->each([&](const PackedTree::Entry& e) {
        tree_line(line, e.name, e.stat);
        return written = written && out->write(line);
      });
      if (!read || !written) return false;
    }
    return out->write(expanded(sys, texts::kept_end_word) + "\n") && out->close();
  };
  if (!write() || !storage.sync(p.record_new) || !storage.rename(p.record_new, p.record)) {
    storage.remove(p.record_new);
    return false;
  }
  storage.sync(p.kept_dir);
  return true;
}

bool archive_leaves(System& sys, const KindSpec& kind, const Paths& p,
                    const ListedInWalkOrder& listed, StepFailure* why, const MovedWhole* moved) {
  Storage& storage = *sys.host.storage;
  KeptRecord record;
  record.path = p.archive;
  record.mode = storage.mode_of(p.archive);
  if (const auto old = read_record(sys, p.record); old && old->archive &&
                                                   *old->archive == storage.stat(p.archive) &&
                                                   old->method_kind == kind.number()) {
    record.method_kind = old->method_kind;
    record.method = old->method;
    // The archive kept aside is the file the totals were counted of.
    record.totals = old->totals;
  }
  // An earlier kept archive goes before this one leaves its name: no record pairs with it.
  if (storage.stat(p.kept_archive).type != EntryType::none &&
      !attempt(why, p.kept_archive, [&] { return storage.remove(p.kept_archive); })) {
    return false;
  }
  if (record.method_kind != 0 && keeping(sys) && make_kept_dir(sys, p) &&
      storage.rename(p.archive, p.kept_archive)) {
    storage.sync(parent_of(p.archive));
    WorkTree tree(storage, p.own_dir);
    StepFailure unused;
    ListedTree in_archive(storage, p.own_dir);
    bool added = true;
    const bool set_aside =
        collect(storage, p, kind, tree, &unused, moved) &&
        listed([&](const ListedEntry& e) { return added = in_archive.add(e); }) && added;
    // Whatever changes from the record on gets a later change time than any entry has now.
    if (set_aside && tree_is_the_archive(tree.packed, in_archive) &&
        changes_show_later(storage, p.probe, tree.packed.latest_ns())) {
      record.archive = storage.stat(p.kept_archive);
      record.tree = RecordedTree::unpacked;
    }
    storage.remove(p.probe);
    if (record.tree == RecordedTree::none) {
      storage.remove(p.kept_archive);
      record.totals.reset();
    }
    // When the record cannot be written the kept archive pairs with none: it is packed anew.
    write_record(sys, p, record, &tree.packed);
    return true;
  }
  record.totals.reset();
  write_record(sys, p, record);
  // Deleted by its name in the run, so that the packing run writes it back under its spelling,
  // and under the spelling its directory holds: where names are found in any case, the
  // system's look-ups may find a spelling other than the one deleted for a while.
  const std::string name = sys.str.expand(archive_file(sys, kind), true);
  const std::string by_listed_name =
      name.substr(0, name.size() - last_component(name).size()) + last_component(p.archive);
  return attempt(why, p.archive, [&] { return sys.files.delete_file(by_listed_name); });
}

std::optional<FileMode> replaced_mode(System& sys, const Paths& p) {
  if (auto kept = sys.host.storage->mode_of(p.kept_archive)) return kept;
  const auto record = read_record(sys, p.record);
  return record && record->path == p.archive ? record->mode : std::nullopt;
}

void ArchiveTotals::add(const ListedEntry& e) {
  if (e.type == EntryType::directory) return;
  ++files;
  if (e.type == EntryType::file && e.sized && e.size > 0 && bytes <= INT64_MAX - e.size) {
    bytes += e.size;
  }
}

void note_packed(System& sys, const KindSpec& kind, const Paths& p, std::string_view method,
                 const std::optional<ArchiveTotals>& totals, PackedTree* stays) {
  Storage& storage = *sys.host.storage;
  KeptRecord record;
  record.path = p.archive;
  record.archive = storage.stat(p.archive);
  record.method_kind = kind.number();
  record.method = method;
  record.totals = totals;
  // Whatever changes from the record on gets a later change time than any entry has now.
  if (stays != nullptr && !kind.moves && keeping(sys) && make_kept_dir(sys, p)) {
    if (changes_show_later(storage, p.probe, stays->latest_ns())) {
      record.tree = RecordedTree::packed;
    }
    storage.remove(p.probe);
  }
  write_record(sys, p, record, stays);
  for (const KindSpec& other : kinds()) {
    const std::string kept = kept_archive_of(sys, p.kept_dir, other);
    if (storage.stat(kept).type != EntryType::none) storage.remove(kept);
  }
}

bool tree_is_the_archive(PackedTree& tree, ListedTree& listed) {
  const Held held = held_in(tree, listed);
  return held.read && held.exactly;
}

std::optional<KeptRecord> usable_kept(System& sys, const KindSpec& kind, const Paths& p,
                                      std::string_view method) {
  Storage& storage = *sys.host.storage;
  if (!keeping(sys) || storage.stat(p.archive).type != EntryType::none) return std::nullopt;
  auto record = read_record(sys, p.record);
  if (!record || record->tree != RecordedTree::unpacked || !record->archive ||
      record->method_kind != kind.number() || record->method != method ||
      record->path != p.archive || storage.stat(p.kept_archive) != *record->archive) {
    return std::nullopt;
  }
  return record;
}

bool put_back_kept(System& sys, const KindSpec& kind, const Paths& p, std::string_view method,
                   const KeptRecord& kept, PackedTree& now) {
  Storage& storage = *sys.host.storage;
  if (kept.tree != RecordedTree::unpacked ||
      !same_as_recorded(sys, p, RecordedTree::unpacked, now) ||
      !storage.rename(p.kept_archive, p.archive)) {
    return false;
  }
  storage.sync(parent_of(p.archive));
  // A kind that leaves its files leaves the tree just compared.
  note_packed(sys, kind, p, method, kept.totals, &now);
  // The kept archive holds exactly the tree.
  if (kind.moves) remove_packed(storage, p, now, nullptr, sys.host.background);
  return true;
}

namespace {

/// Whether a directory that is still a directory keeps its entry in the kept archive: its
/// times change with its entries, which are compared themselves; its permission bits and,
/// where the kind gives owners back, its owner and group are the entry's own.
bool same_directory(const KindSpec& kind, const EntryStat& recorded, const EntryStat& now) {
  return (recorded.mode & kPermissionBits) == (now.mode & kPermissionBits) &&
         (!kind.restores_owners || (recorded.owner == now.owner && recorded.group == now.group));
}

/// Whether the kind's lists hold the name on a line as it stands.
bool on_a_line(const KindSpec& kind, std::string_view name) {
  return listable(name) && (kind.list_holds == nullptr || kind.list_holds(name));
}

/// Of a kind whose archiver packs again each solid block that it takes an entry out of: writes
/// to `wrote` the other entries of the kept archive's blocks that hold an entry of `leaving`
/// (those removed, and those written: replaced or new), counting them in `changes.written`
/// and their bytes in `changed_bytes`.  False where the kept archive cannot be read, its
/// reader tells no block of an entry with data, or the list cannot hold such an entry's name.
bool write_block_mates(System& sys, const KindSpec& kind, const Paths& p,
                       const std::unordered_set<std::string>& leaving, FileWriter& wrote,
                       KeptChanges& changes, int64_t& changed_bytes) {
  ArchiveReader& reader = *sys.host.archives;
  std::unordered_set<int64_t> blocks;
  bool told = true;
  const auto find_blocks = [&](const ArchivedEntry& e) {
    if (e.block < 0) {
      told = told && (e.type != ArchivedType::file || e.size == 0);
    } else if (leaving.count(normal_name(e.name)) != 0) {
      blocks.insert(e.block);
    }
  };
  if (!reader.read(p.kept_archive, ArchivePass::headers, find_blocks).ok || !told) return false;
  if (blocks.empty()) return true;
  bool written = true;
  const auto write_mates = [&](const ArchivedEntry& e) {
    if (e.block < 0 || blocks.count(e.block) == 0) return;
    const std::string name = normal_name(e.name);
    if (leaving.count(name) != 0) return;
    ++changes.written;
    changed_bytes += e.size;
    written = written && on_a_line(kind, name) && wrote.write(name) && wrote.write("\n");
  };
  return reader.read(p.kept_archive, ArchivePass::headers, write_mates).ok && written;
}

}  // namespace

void drop_outgrown_kept(System& sys, const Paths& p, const KeptRecord& kept, PackedTree& now) {
  Storage& storage = *sys.host.storage;
  if (kept.tree != RecordedTree::unpacked || !kept.archive ||
      storage.stat(p.kept_archive) != *kept.archive) {
    return;
  }
  // Both in walk order: each recorded entry is met among the packed ones, or is not there.
  RecordTree before(sys, p.record, RecordedTree::unpacked);
  WorkEntry was;
  bool pending = before.next(was);
  bool all_there = true;
  const bool read = now.each([&](const PackedTree::Entry& e) {
    if (!pending) return false;
    if (walk_order_less(was.name, e.name) || (was.name == e.name && was.stat.type != e.stat.type)) {
      all_there = false;
      return false;
    }
    if (was.name == e.name) pending = before.next(was);
    return true;
  });
  if (read && all_there && !pending && !before.failed()) storage.remove(p.kept_archive);
}

std::optional<KeptChanges> kept_changes(System& sys, const KindSpec& kind, const Paths& p,
                                        const KeptRecord& kept, PackedTree& now) {
  const Update& update = kind.update;
  if (update.add == nullptr || now.size() == 0 || kept.tree != RecordedTree::unpacked) {
    return std::nullopt;
  }
  Storage& storage = *sys.host.storage;
  const std::unique_ptr<FileWriter> removed = storage.open_write(p.removed_list);
  const std::unique_ptr<FileWriter> added = storage.open_write(p.added_list);
  const std::unique_ptr<FileWriter> wrote = storage.open_write(p.written_list);
  if (!removed || !added || !wrote) return std::nullopt;
  KeptChanges changes;
  bool all_listable = true;
  bool written = true;
  bool too_many_leaving = false;
  // What leaves the kept archive, where its blocks are packed again; too many to hold: nothing.
  std::optional<std::unordered_set<std::string>> leaving;
  if (update.repacks_blocks) leaving.emplace();
  const auto list = [&](FileWriter& file, std::string_view name, std::string_view mark) {
    all_listable = all_listable && on_a_line(kind, name);
    written = written && file.write(name) && file.write(mark) && file.write("\n");
    if (&file != added.get() && leaving) {
      if (leaving->size() < kMostNamesChecked) {
        leaving->emplace(name);
      } else {
        leaving.reset();
        too_many_leaving = true;
      }
    }
  };
  const auto remove = [&](const WorkEntry& e) {
    ++changes.removed;
    list(*removed, e.name,
         e.stat.type == EntryType::directory ? update.directory_mark.text : std::string_view());
  };
  RecordTree before(sys, p.record, RecordedTree::unpacked);
  WorkEntry was;
  bool more = before.next(was);
  // The new directory that the archiver takes in whole when it adds it, while the walk is in
  // it: what is below it is not named.
  std::string taken_whole;
  size_t changed = 0;
  int64_t changed_bytes = 0;
  int64_t bytes = 0;
  // Both in walk order: an entry of the record that comes before the next one of the tree
  // was removed.
  const bool read = now.each([&](const PackedTree::Entry& e) {
    bytes += e.stat.size;
    for (; more && walk_order_less(was.name, e.name); more = before.next(was)) {
      ++changed;
      remove(was);
    }
    const bool there = more && was.name == e.name;
    const bool kept_entry =
        there && was.stat.type == e.stat.type &&
        (e.stat.type == EntryType::directory ? same_directory(kind, was.stat, e.stat)
                                             : was.stat == e.stat);
    // One whose type changed goes first; a file or link is replaced as it is added.
    if (there && !kept_entry && was.stat.type != e.stat.type) remove(was);
    if (there) more = before.next(was);
    if (kept_entry) return true;
    ++changed;
    changed_bytes += e.stat.size;
    ++changes.written;
    list(*wrote, e.name, {});
    if (!taken_whole.empty()) {
      if (e.name.size() > taken_whole.size() &&
          e.name.compare(0, taken_whole.size(), taken_whole) == 0 &&
          e.name[taken_whole.size()] == '/') {
        return true;
      }
      taken_whole.clear();
    }
    if (update.recurses && e.stat.type == EntryType::directory) taken_whole = e.name;
    ++changes.added;
    list(*added, e.name, {});
    return true;
  });
  for (; more; more = before.next(was)) {
    ++changed;
    remove(was);
  }
  if (!read || before.failed() || !written || too_many_leaving ||
      (leaving && !write_block_mates(sys, kind, p, *leaving, *wrote, changes, changed_bytes)) ||
      !removed->close() || !added->close() || !wrote->close()) {
    return std::nullopt;
  }
  const auto over = [&](int64_t part, int64_t whole) {
    return part * 100 > whole * update.most_changed_percent;
  };
  if (over(static_cast<int64_t>(changed), static_cast<int64_t>(now.size())) ||
      (bytes > 0 && over(changed_bytes, bytes))) {
    return std::nullopt;
  }
  if (!all_listable) return std::nullopt;
  return changes;
}

std::optional<ArchiveTotals> recorded_totals(System& sys, const KindSpec& kind) {
  const auto p = paths_of(sys, kind);
  if (!p) return std::nullopt;
  const auto record = read_record(sys, p->record);
  if (!record || !record->totals || !record->archive || record->path != p->archive ||
      *record->archive != sys.host.storage->stat(p->archive)) {
    return std::nullopt;
  }
  return record->totals;
}

namespace {

/// The record, when the archive in place is the file it says was packed from the work
/// directory with a known method of the kind, and the work directory's packed entries (walked
/// into `tree`) are exactly the recorded tree; nothing otherwise.
std::optional<KeptRecord> packed_tree_in_place(System& sys, const KindSpec& kind, const Paths& p,
                                               WorkTree& tree) {
  Storage& storage = *sys.host.storage;
  if (kind.moves || !keeping(sys)) return std::nullopt;
  auto record = read_record(sys, p.record);
  const auto as_recorded = [&] {
    return record->archive && *record->archive == storage.stat(p.archive);
  };
  if (!record || record->tree != RecordedTree::packed || record->path != p.archive ||
      record->method_kind != kind.number() || !as_recorded()) {
    return std::nullopt;
  }
  StepFailure unused;
  if (!collect(storage, p, kind, tree, &unused) ||
      !same_as_recorded(sys, p, RecordedTree::packed, tree.packed) || !as_recorded()) {
    return std::nullopt;
  }
  return record;
}

}  // namespace

bool packed_tree_is_in_place(System& sys, const KindSpec& kind, const Paths& p) {
  WorkTree tree(*sys.host.storage, p.own_dir);
  return packed_tree_in_place(sys, kind, p, tree).has_value();
}

bool leaves_without_unpacking(System& sys, const KindSpec& kind, const Paths& p) {
  Storage& storage = *sys.host.storage;
  WorkTree tree(storage, p.own_dir);
  auto record = packed_tree_in_place(sys, kind, p, tree);
  if (!record) return false;
  // As archive_leaves keeps an archive: no earlier kept archive stays beside it, and whatever
  // changes from the record on gets a later change time than any entry has now.
  if ((storage.stat(p.kept_archive).type != EntryType::none && !storage.remove(p.kept_archive)) ||
      !changes_show_later(storage, p.probe, tree.packed.latest_ns())) {
    storage.remove(p.probe);
    return false;
  }
  storage.remove(p.probe);
  record->mode = storage.mode_of(p.archive);
  if (!storage.rename(p.archive, p.kept_archive)) return false;
  storage.sync(parent_of(p.archive));
  record->archive = storage.stat(p.kept_archive);
  record->tree = RecordedTree::unpacked;
  // When the record cannot be written the kept archive pairs with none: it is packed anew.
  write_record(sys, p, *record, &tree.packed);
  return true;
}

void forget_unpacked_trees(System& sys) {
  for (const KindSpec& kind : kinds()) {
    const auto p = paths_of(sys, kind);
    if (!p) continue;
    auto record = read_record(sys, p->record);
    if (!record || record->tree == RecordedTree::none) continue;
    // The kept archive pairs with no tree now; the archive in place keeps what it holds.
    if (record->tree == RecordedTree::unpacked) record->archive.reset();
    record->tree = RecordedTree::none;
    if (!write_record(sys, *p, *record)) sys.host.storage->remove(p->record);
  }
}

}  // namespace quelm
