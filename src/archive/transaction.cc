#include "archive/transaction.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>

#include "archive/kinds.h"
#include "services/command_text.h"
#include "services/display.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"

namespace quelm {
namespace {

using Words = std::vector<std::string>;

/// The host paths a transaction works with.
struct Paths {
  std::string work;       ///< The work directory.
  std::string archive;    ///< The archive under its real name.
  std::string temporary;  ///< The temporary archive beside it.
  std::string own_dir;    ///< The transaction's directory in the work directory.
  std::string staging;
  std::string scratch;  ///< The archivers' temporary files.
  std::string listing;
  std::string file_list;
  /// The archive's and the temporary archive's names relative to the work directory; empty
  /// when the archive lies outside it.
  std::string archive_in_work;
  std::string temporary_in_work;
};

std::string text(System& sys, Fixed fixed) {
  return sys.str.expand(fixed, false);
}

Words words(System& sys, Fixed fixed) {
  return split_words(text(sys, fixed));
}

Words words(System& sys, const std::string& variable) {
  return split_words(sys.str.expand(variable, false));
}

void add(Words& to, const Words& more) {
  to.insert(to.end(), more.begin(), more.end());
}

std::string relative_to(const std::string& dir, const std::string& path) {
  const std::string prefix = dir + "/";
  return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : std::string();
}

std::optional<Paths> paths_of(System& sys, const ArchiveKind& kind) {
  const auto archive = sys.files.resolve(sys.str.expand(archive_file(sys, kind), true), true);
  if (!archive) return std::nullopt;
  Paths p;
  p.work = sys.files.current_host_dir();
  p.archive = *archive;
  p.temporary = p.archive + text(sys, texts::temporary_archive_suffix);
  p.own_dir = p.work + "/" + text(sys, texts::transaction_dir_name);
  p.staging = p.own_dir + "/" + text(sys, texts::staging_dir_name);
  p.scratch = p.own_dir + "/" + text(sys, texts::scratch_dir_name);
  p.listing = p.own_dir + "/" + text(sys, texts::proof_listing_name);
  p.file_list = p.own_dir + "/" + text(sys, texts::file_list_name);
  p.archive_in_work = relative_to(p.work, p.archive);
  p.temporary_in_work = relative_to(p.work, p.temporary);
  return p;
}

// --- Which files a kind packs -----------------------------------------------------------

/// An entry of the work directory as a packer would see it.
struct WorkEntry {
  std::string name;  ///< Relative to the work directory.
  EntryStat stat;
};

enum class Choice { pack, leave, leave_all_below };

bool starts_with_dot(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  return name.substr(slash == std::string_view::npos ? 0 : slash + 1).rfind('.', 0) == 0;
}

/// arj: files only, never a link; no name that starts with a dot, nothing below a directory
/// at the top whose name starts with one.
Choice arj_packs(const WorkEntry& e) {
  const bool top = e.name.find('/') == std::string::npos;
  if (e.stat.type == EntryType::directory) {
    return top && starts_with_dot(e.name) ? Choice::leave_all_below : Choice::leave;
  }
  if (e.stat.type != EntryType::file || starts_with_dot(e.name)) return Choice::leave;
  return Choice::pack;
}

/// 7z and zip: files, links and directories.
Choice everything_packs(const WorkEntry& e) {
  return e.stat.type == EntryType::other ? Choice::leave : Choice::pack;
}

/// tar: everything but what its exclusion of *.tgz names leaves out, at any depth.
Choice tar_packs(const WorkEntry& e) {
  const std::string_view suffix = ".tgz";
  const std::string_view name = e.name;
  if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
    return Choice::leave_all_below;
  }
  return e.stat.type == EntryType::other ? Choice::leave : Choice::pack;
}

// --- What each kind supplies --------------------------------------------------------------

struct KindCommands {
  /// Lists an archive for the proof; empty when the unpacker lists what it unpacks.
  Fixed proof_listing;
  Words (*unpack)(System& sys, const Paths& p);
  Words (*pack)(System& sys, const Paths& p, std::string_view method);
  /// Tests the temporary archive apart from packing; empty when the packer tests it.
  Fixed test;
  /// The test's output is the proof listing.
  bool test_lists;
  /// The highest exit code of the packer that is no failure (tar: 1, files changed while
  /// read; 7z: 1, a warning); the test and the listing decide the rest.
  int pack_exit_limit;
  /// The packer adds to an archive that is there: it starts from a copy of the real one.
  bool adds_to_archive;
  /// The packer gets the list of the files to pack.
  bool takes_file_list;
  /// The kind removes the files it packed.
  bool moves;
  Choice (*packs)(const WorkEntry& e);
};

/// The command `command` (a proof listing or a test) on one archive.
Words on_archive(System& sys, Fixed command, const std::string& archive) {
  Words w = words(sys, command);
  w.push_back(archive);
  return w;
}

Words unpack_1(System& sys, const Paths& p) {
  Words w = words(sys, texts::unpack_command_1);
  add(w, words(sys, sys.v.unpack_switches_1));
  add(w, {p.archive, p.staging + "/"});
  add(w, words(sys, texts::unpack_tail_1));
  return w;
}
Words unpack_2(System& sys, const Paths& p) {
  Words w = words(sys, texts::unpack_command_2);
  add(w, words(sys, sys.v.unpack_switches_2));
  add(w, {text(sys, texts::unpack_target_2) + p.staging, p.archive});
  return w;
}
Words unpack_3(System& sys, const Paths& p) {
  Words w = words(sys, texts::unpack_command_3);
  add(w, words(sys, sys.v.unpack_switches_3));
  add(w, {p.archive, text(sys, texts::unpack_target_3), p.staging});
  return w;
}
Words unpack_4(System& sys, const Paths& p) {
  Words w = words(sys, texts::unpack_command_4);
  add(w, words(sys, sys.v.unpack_switches_4));
  add(w, {p.archive, text(sys, texts::unpack_target_4), p.staging});
  return w;
}

Words pack_1(System& sys, const Paths& p, std::string_view method) {
  Words w = words(sys, texts::packing_command_1);
  w.push_back(p.temporary);
  add(w, split_words(method));
  w.push_back(text(sys, texts::scratch_switch_1) + p.scratch + "/");
  w.push_back(text(sys, texts::file_list_mark_1) + p.file_list);
  return w;
}
Words pack_2(System& sys, const Paths& p, std::string_view) {
  Words w = words(sys, texts::packing_command_2);
  w.push_back(text(sys, texts::scratch_switch_2) + p.scratch);
  w.push_back(p.temporary);
  const std::string exclude = text(sys, texts::exclude_switch_2);
  w.push_back(exclude + text(sys, texts::transaction_dir_name));
  for (const std::string* name : {&p.archive_in_work, &p.temporary_in_work}) {
    if (!name->empty()) w.push_back(exclude + *name);
  }
  return w;
}
Words pack_3(System& sys, const Paths& p, std::string_view) {
  Words w = words(sys, texts::packing_command_3);
  w.push_back(p.temporary);
  const std::string exclude = text(sys, texts::exclude_switch_3);
  w.push_back(exclude + text(sys, texts::transaction_dir_name));
  if (!p.temporary_in_work.empty()) w.push_back(exclude + p.temporary_in_work);
  w.push_back(text(sys, texts::packed_dir_3));
  return w;
}
Words pack_4(System& sys, const Paths& p, std::string_view method) {
  Words w = split_words(method);
  add(w, {text(sys, texts::scratch_switch_4), p.scratch, p.temporary});
  add(w, {text(sys, texts::packed_dir_4), text(sys, texts::exclude_switch_4)});
  w.push_back(text(sys, texts::transaction_dir_name) + text(sys, texts::exclude_below_4));
  for (const std::string* name : {&p.archive_in_work, &p.temporary_in_work}) {
    if (!name->empty()) w.push_back(*name);
  }
  return w;
}

const KindCommands& commands_of(const ArchiveKind& kind) {
  static const KindCommands table[4] = {
      {texts::proof_listing_1, unpack_1, pack_1, {}, false, 0, true, true, false, arj_packs},
      {texts::proof_listing_2, unpack_2, pack_2, texts::test_command_2, false, 1, true, false, true,
       everything_packs},
      {{}, unpack_3, pack_3, texts::proof_listing_3, true, 1, false, false, false, tar_packs},
      {texts::proof_listing_4, unpack_4, pack_4, {}, false, 0, true, false, true, everything_packs},
  };
  return table[kind.number - 1];
}

// --- Listings -----------------------------------------------------------------------------

std::vector<std::string_view> fields(std::string_view line, size_t count, std::string_view* rest) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (out.size() < count) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    out.push_back(line.substr(start, i - start));
  }
  if (rest) *rest = i < line.size() ? line.substr(i + 1) : std::string_view();
  return out;
}

std::optional<int64_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  return value;
}

/// "./a/b/" -> "a/b".
std::string normal_name(std::string_view name) {
  while (name.rfind("./", 0) == 0) name.remove_prefix(2);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name == ".") return std::string();
  return std::string(name);
}

EntryType type_of_mode(char first) {
  switch (first) {
    case 'd':
      return EntryType::directory;
    case 'l':
      return EntryType::link;
    case '-':
      return EntryType::file;
    default:
      return EntryType::other;
  }
}

/// arj v: after its rule, "001) name" and below it "rev host original compressed ratio date
/// time mode ...".
class ArjListing : public ListingParser {
 public:
  void line(std::string_view text) override {
    if (text.rfind("------------ ---------- ---------- -----", 0) == 0) {
      in_body_ = !recognised;
      recognised = true;
      return;
    }
    if (!in_body_) return;
    if (pending_) {
      pending_ = false;
      const auto f = fields(text, 8, nullptr);
      const auto size = f.size() >= 3 ? number(f[2]) : std::nullopt;
      if (!size) {
        recognised = false;
        return;
      }
      ListedEntry e{name_, EntryType::file, *size, true};
      const char mode = f.size() >= 8 && !f[7].empty() ? f[7][0] : '-';
      if (mode == 'd') e.type = EntryType::directory;
      // "urw-r--r--": a hard link, stored without data of its own.
      if (mode == 'u') e.sized = false;
      entries.push_back(std::move(e));
      return;
    }
    const size_t mark = text.find(") ");
    if (mark == std::string_view::npos || mark == 0 || !number(text.substr(0, mark))) return;
    name_ = normal_name(text.substr(mark + 2));
    pending_ = true;
  }

 private:
  bool in_body_ = false;
  bool pending_ = false;
  std::string name_;
};

/// 7z l -slt: after "----------", blocks of "Key = value" lines, one block per entry.
class SevenZipListing : public ListingParser {
 public:
  void line(std::string_view text) override {
    if (!recognised) {
      recognised = text == "----------";
      return;
    }
    const size_t eq = text.find(" = ");
    const std::string_view key = eq == std::string_view::npos ? text : text.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : text.substr(eq + 3);
    if (key == "Path") {
      finish();
      open_ = true;
      current_ = ListedEntry{normal_name(value), EntryType::file, 0, true};
    } else if (!open_) {
      return;
    } else if (key == "Size") {
      const auto size = number(value);
      current_.size = size.value_or(0);
      current_.sized = size.has_value();
    } else if (key == "Folder" && value == "+") {
      current_.type = EntryType::directory;
    } else if (key == "Attributes") {
      // "D drwxr-xr-x", "A -rw-r--r--", "A lrwxrwxrwx": the letters, then the mode.
      if (value.rfind('D', 0) == 0) current_.type = EntryType::directory;
      const size_t blank = value.find(' ');
      if (blank != std::string_view::npos && blank + 1 < value.size() && value[blank + 1] == 'l') {
        current_.type = EntryType::link;
      }
    }
  }
  void finish() override {
    if (open_) entries.push_back(current_);
    open_ = false;
  }

 private:
  bool open_ = false;
  ListedEntry current_;
};

/// The name in tar's listing with its escapes taken out (\\, \n, \t, \ooo).
std::string tar_unescaped(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\' || i + 1 >= name.size()) {
      out += name[i];
      continue;
    }
    const char next = name[++i];
    if (next >= '0' && next <= '7' && i + 2 < name.size()) {
      out += static_cast<char>((next - '0') * 64 + (name[i + 1] - '0') * 8 + (name[i + 2] - '0'));
      i += 2;
    } else if (next == 'n') {
      out += '\n';
    } else if (next == 't') {
      out += '\t';
    } else {
      out += next;
    }
  }
  return out;
}

/// tar -tv (or -xvv) with numeric owners and full times: "mode owner size date time name".
/// Every line is one of these: a listing with other lines is not tar's.
class TarListing : public ListingParser {
 public:
  TarListing() { recognised = true; }
  void line(std::string_view text) override {
    std::string_view rest;
    const auto f = fields(text, 5, &rest);
    if (f.size() < 5 || f[0].size() < 10 || rest.empty()) {
      // tar -xvv also notes the directories it makes on the way ("Creating directory: sub").
      if (!text.empty() && (f.size() < 2 || f[1] != "Creating")) recognised = false;
      return;
    }
    ListedEntry e;
    e.type = type_of_mode(f[0][0]);
    if (f[0][0] == 'h') {
      // A hard link: a file whose data is another entry's.
      e.type = EntryType::file;
      e.sized = false;
      rest = rest.substr(0, rest.find(" link to "));
    } else if (e.type == EntryType::link) {
      rest = rest.substr(0, rest.find(" -> "));
    }
    const auto size = number(f[2]);
    e.size = size.value_or(0);
    e.sized = e.sized && size.has_value() && e.type == EntryType::file;
    e.name = normal_name(tar_unescaped(rest));
    if (!e.name.empty()) entries.push_back(std::move(e));
  }
};

/// unzip -Z -T: "Archive:" and "Zip file size:" lines, then "mode version os size type method
/// datetime name" for every entry, then the totals.
class ZipListing : public ListingParser {
 public:
  void line(std::string_view text) override {
    if (!recognised) {
      recognised = text.rfind("Zip file size:", 0) == 0 || text == "Empty zipfile.";
      return;
    }
    std::string_view rest;
    const auto f = fields(text, 7, &rest);
    if (f.size() < 7 || rest.empty() || (f[0][0] >= '0' && f[0][0] <= '9')) return;
    const auto size = number(f[3]);
    if (!size) return;
    ListedEntry e{normal_name(rest), type_of_mode(f[0][0]), *size, true};
    if (!rest.empty() && rest.back() == '/') e.type = EntryType::directory;
    if (e.type == EntryType::other) e.type = EntryType::file;
    if (!e.name.empty()) entries.push_back(std::move(e));
  }
};

// --- Running the archivers ----------------------------------------------------------------

/// Runs the words (the first names the program in the kind's archiver directory) in the work
/// directory; the exit code, or nothing when the program cannot be started.
std::optional<int> run(System& sys, const ArchiveKind& kind, const Paths& p, Words argv,
                       const std::string& output = {}) {
  if (argv.empty()) return std::nullopt;
  const auto program = startable_program(sys, sys.v.*kind.archiver_dir + argv[0]);
  if (!program) return std::nullopt;
  argv[0] = *program;
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.working_dir = p.work;
  spec.stdout_path = output;
  sys.screen.present();
  const std::optional<int> code = sys.host.processes->run(spec);
  refresh_display_state(sys);
  sys.v.errorlevel = static_cast<int16_t>(code.value_or(0));
  return code;
}

/// The proof listing of the file, parsed; nothing when it is not this kind's listing.
std::optional<std::vector<ListedEntry>> read_listing(System& sys, const ArchiveKind& kind,
                                                     const std::string& path) {
  auto parser = make_listing_parser(kind.number);
  if (!sys.host.storage->read_lines(path, [&](std::string_view l) { parser->line(l); })) {
    return std::nullopt;
  }
  parser->finish();
  if (!parser->recognised) return std::nullopt;
  return std::move(parser->entries);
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

/// True when the entry is on disk below `root` as listed: every directory on the way a real
/// directory, the entry of the listed type, a file at its listed size.
bool on_disk_as_listed(Storage& storage, const std::string& root, const ListedEntry& e) {
  if (!contained(e.name)) return false;
  for (size_t slash = e.name.find('/'); slash != std::string::npos;
       slash = e.name.find('/', slash + 1)) {
    if (storage.stat(root + "/" + e.name.substr(0, slash)).type != EntryType::directory) {
      return false;
    }
  }
  const EntryStat found = storage.stat(root + "/" + e.name);
  if (found.type != e.type) return false;
  return e.type != EntryType::file || !e.sized || found.size == e.size;
}

// --- Unpacking ----------------------------------------------------------------------------

/// Moves everything below `from` into `to`, by renames.  A directory that is there (a real
/// one, not a link) is merged into; a file or link that is there is replaced by the entry
/// itself.  False when a file of the archive would replace a directory of the work directory,
/// or would take the name of the transaction's own files.
bool merge(Storage& storage, const Paths& p, const std::string& from, const std::string& to) {
  for (const std::string& name : storage.list(from)) {
    const std::string source = from + "/" + name;
    const std::string target = to + "/" + name;
    if (target == p.own_dir || target == p.archive || target == p.temporary) return false;
    const EntryStat incoming = storage.stat(source);
    const EntryStat there = storage.stat(target);
    if (incoming.type == EntryType::directory && there.type == EntryType::directory) {
      if (!merge(storage, p, source, target)) return false;
      continue;
    }
    if (there.type == EntryType::directory) return false;
    if (incoming.type == EntryType::directory && there.type != EntryType::none &&
        !storage.remove(target)) {
      return false;
    }
    if (!storage.rename(source, target)) return false;
  }
  return true;
}

bool unpack_steps(System& sys, const ArchiveKind& kind, const KindCommands& commands,
                  const Paths& p) {
  Storage& storage = *sys.host.storage;
  if (!storage.make_dir(p.own_dir) || !storage.make_dir(p.staging)) return false;
  const bool unpack_lists = commands.proof_listing.text.empty();
  if (!unpack_lists &&
      run(sys, kind, p, on_archive(sys, commands.proof_listing, p.archive), p.listing) != 0) {
    return false;
  }
  // A signal that ends the run starts no further program: the archive stays for the next.
  if (end_requested(sys) ||
      run(sys, kind, p, commands.unpack(sys, p), unpack_lists ? p.listing : std::string()) != 0) {
    return false;
  }
  const auto listed = read_listing(sys, kind, p.listing);
  if (!listed) return false;
  for (const ListedEntry& e : *listed) {
    if (!on_disk_as_listed(storage, p.staging, e)) return false;
  }
  // On disk before anything moves: a power cut after the archive is gone must find the files.
  if (!storage.sync_file_system(p.staging)) return false;
  if (!merge(storage, p, p.staging, p.work)) return false;
  if (!storage.sync_file_system(p.work)) return false;
  // Deleted by its name in the run, so that the packing run writes it back under its spelling.
  return sys.files.delete_file(sys.str.expand(archive_file(sys, kind), true));
}

/// What a killed run left: the transaction's directory and a temporary archive.
void clear_leftovers(Storage& storage, const Paths& p) {
  storage.remove_tree(p.own_dir);
  if (storage.stat(p.temporary).type == EntryType::file) storage.remove(p.temporary);
}

// --- Packing ------------------------------------------------------------------------------

/// The work directory's entries that the kind packs, parents before their contents.
void collect(Storage& storage, const Paths& p, const KindCommands& commands,
             const std::string& relative, std::vector<WorkEntry>& out) {
  const std::string dir = relative.empty() ? p.work : p.work + "/" + relative;
  std::vector<std::string> names = storage.list(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    WorkEntry e{relative.empty() ? name : relative + "/" + name, storage.stat(dir + "/" + name)};
    const std::string host = p.work + "/" + e.name;
    if (host == p.own_dir || host == p.archive || host == p.temporary) continue;
    const Choice choice = commands.packs(e);
    if (choice == Choice::leave_all_below) continue;
    if (choice == Choice::pack) out.push_back(e);
    if (e.stat.type == EntryType::directory) collect(storage, p, commands, e.name, out);
  }
}

/// True when the archive's listing holds every file and link packed, files at their size.
bool holds_everything(const std::vector<WorkEntry>& packed,
                      const std::map<std::string, ListedEntry>& listed) {
  for (const WorkEntry& e : packed) {
    if (e.stat.type != EntryType::file && e.stat.type != EntryType::link) continue;
    const auto found = listed.find(e.name);
    if (found == listed.end() || found->second.type != e.stat.type) return false;
    if (e.stat.type == EntryType::file && found->second.sized &&
        found->second.size != e.stat.size) {
      return false;
    }
  }
  return true;
}

/// Removes what was packed and is in the archive as it is on disk: files and links first,
/// then the directories that are empty now, the deepest first.
void remove_packed(Storage& storage, const Paths& p, const std::vector<WorkEntry>& packed,
                   const std::map<std::string, ListedEntry>& listed) {
  for (const WorkEntry& e : packed) {
    if (e.stat.type == EntryType::directory) continue;
    const auto found = listed.find(e.name);
    if (found == listed.end()) continue;
    const std::string host = p.work + "/" + e.name;
    const EntryStat now = storage.stat(host);
    if (now.type != e.stat.type || (now.type == EntryType::file && now.size != e.stat.size)) {
      continue;
    }
    storage.remove(host);
  }
  for (auto e = packed.rbegin(); e != packed.rend(); ++e) {
    if (e->stat.type == EntryType::directory && listed.count(e->name)) {
      storage.remove(p.work + "/" + e->name);
    }
  }
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool pack_steps(System& sys, const ArchiveKind& kind, const KindCommands& commands, const Paths& p,
                std::string_view method) {
  Storage& storage = *sys.host.storage;
  if (!storage.make_dir(p.own_dir) || !storage.make_dir(p.scratch)) return false;
  std::vector<WorkEntry> packed;
  collect(storage, p, commands, "", packed);
  if (commands.takes_file_list) {
    std::string list;
    for (const WorkEntry& e : packed) list += e.name + "\n";
    if (!storage.write_file(p.file_list, list)) return false;
  }
  if (commands.adds_to_archive && storage.stat(p.archive).type == EntryType::file &&
      !storage.copy_file(p.archive, p.temporary)) {
    return false;
  }
  const auto packer = run(sys, kind, p, commands.pack(sys, p, method));
  if (!packer || *packer > commands.pack_exit_limit) return false;
  if (storage.stat(p.temporary).type != EntryType::file) return false;
  if (!commands.test.text.empty()) {
    const auto tested = run(sys, kind, p, on_archive(sys, commands.test, p.temporary),
                            commands.test_lists ? p.listing : std::string());
    if (tested != 0) return false;
  }
  if (!commands.test_lists &&
      run(sys, kind, p, on_archive(sys, commands.proof_listing, p.temporary), p.listing) != 0) {
    return false;
  }
  const auto entries = read_listing(sys, kind, p.listing);
  if (!entries) return false;
  std::map<std::string, ListedEntry> listed;
  for (const ListedEntry& e : *entries) listed[e.name] = e;
  if (!holds_everything(packed, listed)) return false;
  // The archive is on disk before it takes the real name, and the name before a file goes.
  if (!storage.sync(p.temporary) || !storage.rename(p.temporary, p.archive)) return false;
  storage.sync(parent_of(p.archive));
  if (commands.moves) remove_packed(storage, p, packed, listed);
  return true;
}

}  // namespace

std::unique_ptr<ListingParser> make_listing_parser(int kind_number) {
  switch (kind_number) {
    case 1:
      return std::make_unique<ArjListing>();
    case 2:
      return std::make_unique<SevenZipListing>();
    case 3:
      return std::make_unique<TarListing>();
    default:
      return std::make_unique<ZipListing>();
  }
}

bool unpack_in_transaction(System& sys, const ArchiveKind& kind) {
  const auto p = paths_of(sys, kind);
  if (!p) return false;
  Storage& storage = *sys.host.storage;
  clear_leftovers(storage, *p);
  const bool done = unpack_steps(sys, kind, commands_of(kind), *p);
  storage.remove_tree(p->own_dir);
  return done;
}

void pack_in_transaction(System& sys, const ArchiveKind& kind, std::string_view method) {
  const auto p = paths_of(sys, kind);
  if (!p) return;
  Storage& storage = *sys.host.storage;
  clear_leftovers(storage, *p);
  if (!pack_steps(sys, kind, commands_of(kind), *p, method)) {
    if (storage.stat(p->temporary).type == EntryType::file) storage.remove(p->temporary);
  }
  storage.remove_tree(p->own_dir);
}

}  // namespace quelm
