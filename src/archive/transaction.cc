#include "archive/transaction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "archive/kinds.h"
#include "host/dos_files.h"
#include "services/command_text.h"
#include "services/display.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"
#include "texts/settings.h"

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
  std::string own_in_work;   ///< The transaction's directory's name.
  std::string kept_in_work;  ///< The kept directory's name.
  std::string kept_dir;      ///< What outlives the run.
  std::string kept_archive;  ///< The archive, while its files are unpacked.
  std::string record;
  std::string record_new;
  std::string probe;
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

/// The last component of a DOS or host path.
std::string last_component(const std::string& path) {
  const size_t mark = path.find_last_of("/\\:");
  return mark == std::string::npos ? path : path.substr(mark + 1);
}

std::string in_capitals(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

/// The kept archive of the kind's archive: its name in capitals in the kept directory.
std::string kept_archive_of(System& sys, const std::string& kept_dir, const ArchiveKind& kind) {
  return kept_dir + "/" +
         in_capitals(last_component(sys.str.expand(archive_file(sys, kind), true)));
}

/// Where an archive that is not there is created: under the spelling of this archive when it
/// was last unpacked or packed here (by any run), else as the user typed its name, else as
/// it stands in capitals.
std::optional<std::string> new_archive_path(System& sys, const ArchiveKind& kind, const Paths& p);

std::optional<Paths> paths_of(System& sys, const ArchiveKind& kind) {
  Paths p;
  p.work = sys.files.current_host_dir();
  p.own_in_work = text(sys, texts::transaction_dir_name);
  p.kept_in_work = text(sys, texts::kept_dir_name);
  p.own_dir = p.work + "/" + p.own_in_work;
  p.staging = p.own_dir + "/" + text(sys, texts::staging_dir_name);
  p.scratch = p.own_dir + "/" + text(sys, texts::scratch_dir_name);
  p.listing = p.own_dir + "/" + text(sys, texts::proof_listing_name);
  p.file_list = p.own_dir + "/" + text(sys, texts::file_list_name);
  p.kept_dir = p.work + "/" + p.kept_in_work;
  p.kept_archive = kept_archive_of(sys, p.kept_dir, kind);
  p.record = p.kept_archive + text(sys, texts::kept_record_suffix);
  p.record_new = p.record + text(sys, texts::temporary_archive_suffix);
  p.probe = p.kept_dir + "/" + text(sys, texts::kept_probe_name);
  auto archive = sys.files.resolve(sys.str.expand(archive_file(sys, kind), true));
  if (!archive) archive = new_archive_path(sys, kind, p);
  if (!archive) return std::nullopt;
  p.archive = *archive;
  p.temporary = p.archive + text(sys, texts::temporary_archive_suffix);
  p.archive_in_work = relative_to(p.work, p.archive);
  p.temporary_in_work = relative_to(p.work, p.temporary);
  return p;
}

// --- Which files a kind packs -----------------------------------------------------------

/// True for the entries of the work directory (named relative to it) that are QUELM's own
/// during a transaction: its directories, the archive and the temporary archive.
bool is_own(const Paths& p, const std::string& name) {
  return name == p.own_in_work || name == p.kept_in_work ||
         (!p.archive_in_work.empty() && name == p.archive_in_work) ||
         (!p.temporary_in_work.empty() && name == p.temporary_in_work);
}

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
  /// The highest exit code of the packer that is no failure (7z: 1, a warning); the test and
  /// the listing decide the rest.  tar's 1 (a file changed while it was read) is a failure:
  /// nothing of the transaction is inside what tar packs, so the change is the program's or
  /// another run's, and the files stay for the next run to pack.
  int pack_exit_limit;
  /// The packer adds to an archive that is there: it starts from a copy of the real one.
  bool adds_to_archive;
  /// The packer gets the list of the files to pack (such a kind keeps its temporary archive
  /// apart: the list's wildcard lines would take it in).
  bool takes_file_list;
  /// The kind removes the files it packed.
  bool moves;
  /// The temporary archive goes in the transaction's directory, which the packer does not
  /// read, when the archive lies in the work directory: tar takes any change of a directory
  /// it packs for a file that changed while it was read, and arj's one wildcard line for a
  /// directory would take in a temporary archive written there.
  bool temporary_apart;
  Choice (*packs)(const WorkEntry& e);
};

/// Kind 3's compressor beside tar, as the switch that hands tar's stream to it; empty when
/// it is not there (or its path would not reach tar as one word), and tar's own gzip does it.
std::string compressor_switch(System& sys) {
  const ArchiveKind& tgz = archive_kinds()[2];
  const auto program =
      sys.files.resolve(sys.str.expand(archiver_path(sys, tgz, texts::compressor_program_3), true));
  if (!program || !sys.files.host_is_executable(*program) ||
      program->find_first_of(" \t'\"\\") != std::string::npos) {
    return {};
  }
  return text(sys, texts::compressor_switch_3) + *program;
}

/// tar's command: with the compressor's switch right after the program (before the letters
/// whose f takes the next word), or tar's own gzip.
Words tar_words(System& sys, Fixed with_gzip, Fixed piped) {
  const std::string compressor = compressor_switch(sys);
  if (compressor.empty()) return words(sys, with_gzip);
  Words w = words(sys, piped);
  w.insert(w.begin() + (w.empty() ? 0 : 1), compressor);
  return w;
}

/// The command `command` (a proof listing or a test) on one archive; tar's goes through the
/// compressor when there is one.
Words on_archive(System& sys, Fixed command, const std::string& archive) {
  Words w = command.text == texts::proof_listing_3.text
                ? tar_words(sys, texts::proof_listing_3, texts::proof_listing_3_piped)
                : words(sys, command);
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
  Words w = tar_words(sys, texts::unpack_command_3, texts::unpack_command_3_piped);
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
  w.push_back(exclude + text(sys, texts::kept_dir_name));
  for (const std::string* name : {&p.archive_in_work, &p.temporary_in_work}) {
    if (!name->empty()) w.push_back(exclude + *name);
  }
  return w;
}
Words pack_3(System& sys, const Paths& p, std::string_view) {
  Words w = tar_words(sys, texts::packing_command_3, texts::packing_command_3_piped);
  w.push_back(p.temporary);
  const std::string exclude = text(sys, texts::exclude_switch_3);
  w.push_back(exclude + text(sys, texts::transaction_dir_name));
  w.push_back(exclude + text(sys, texts::kept_dir_name));
  if (!p.temporary_in_work.empty()) w.push_back(exclude + p.temporary_in_work);
  w.push_back(text(sys, texts::packed_dir_3));
  return w;
}
Words pack_4(System& sys, const Paths& p, std::string_view method) {
  Words w = split_words(method);
  add(w, {text(sys, texts::scratch_switch_4), p.scratch, p.temporary});
  add(w, {text(sys, texts::packed_dir_4), text(sys, texts::exclude_switch_4)});
  w.push_back(text(sys, texts::transaction_dir_name) + text(sys, texts::exclude_below_4));
  w.push_back(text(sys, texts::kept_dir_name) + text(sys, texts::exclude_below_4));
  for (const std::string* name : {&p.archive_in_work, &p.temporary_in_work}) {
    if (!name->empty()) w.push_back(*name);
  }
  return w;
}

const KindCommands& commands_of(const ArchiveKind& kind) {
  // clang-format off
  static const KindCommands table[4] = {
      {texts::proof_listing_1, unpack_1, pack_1, {}, false, 0, true, true, false, true,
       arj_packs},
      {texts::proof_listing_2, unpack_2, pack_2, texts::test_command_2, false, 1, true, false, true,
       false, everything_packs},
      {{}, unpack_3, pack_3, texts::proof_listing_3, true, 0, false, false, false, true, tar_packs},
      {texts::proof_listing_4, unpack_4, pack_4, {}, false, 0, true, false, true, false,
       everything_packs},
  };
  // clang-format on
  return table[kind.number - 1];
}

// --- Listings -----------------------------------------------------------------------------

/// The first words of a line, split at blanks, and what follows them.
struct Fields {
  static constexpr size_t kMost = 8;
  std::array<std::string_view, kMost> word;
  size_t count = 0;
  std::string_view rest;  ///< After the blank that ends the last word taken.
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::string_view operator[](size_t i) const { return word[i]; }
};

/// Up to `most` (at most Fields::kMost) words of the line.
Fields fields(std::string_view line, size_t most) {
  Fields out;
  most = std::min(most, Fields::kMost);
  size_t i = 0;
  while (out.count < most) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    // Listing lines are long and their words few: the blank after a word is searched for.
    const size_t end = std::min(line.find(' ', i), line.size());
    out.word[out.count++] = line.substr(i, end - i);
    i = end;
  }
  if (i < line.size()) out.rest = line.substr(i + 1);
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
      const Fields f = fields(text, 8);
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

/// The name with its escapes taken out: \\ and the other C escapes, \ooo as an octal code.  tar
/// lists names so, and the kept record writes its names with a few of the same escapes.
std::string unescaped(std::string_view name) {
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
    } else if (next == 'r') {
      out += '\r';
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
    const Fields f = fields(text, 5);
    std::string_view rest = f.rest;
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
    e.name = normal_name(unescaped(rest));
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
    const Fields f = fields(text, 7);
    const std::string_view rest = f.rest;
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
  return run_archiver(sys, kind, std::move(argv), p.work, output);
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

/// What is below a directory, found by reading each real directory in it once (a link is an
/// entry, never followed).
struct Walked {
  /// Each directory's entries as read, by its name relative to the root ("" for the root).
  std::unordered_map<std::string, std::vector<DirEntry>> dirs;
  /// Every entry by its name relative to the root; points into `dirs`.
  std::unordered_map<std::string, const EntryStat*> entries;
};

void walk(Storage& storage, const std::string& root, const std::string& relative, Walked& out) {
  // The map's elements stay where they are as it grows, so the list can be walked in place.
  std::vector<DirEntry>& read = out.dirs[relative] =
      storage.list_entries(relative.empty() ? root : root + "/" + relative);
  for (const DirEntry& e : read) {
    std::string name = relative.empty() ? e.name : relative + "/" + e.name;
    if (e.stat.type == EntryType::directory) walk(storage, root, name, out);
    out.entries.emplace(std::move(name), &e.stat);
  }
}

/// True when the entry was found below the walked directory as listed: every directory on the
/// way a real directory (the walk goes through no other), the entry of the listed type, a
/// file at its listed size.
bool on_disk_as_listed(const Walked& found, const ListedEntry& e) {
  if (!contained(e.name)) return false;
  const auto there = found.entries.find(e.name);
  if (there == found.entries.end() || there->second->type != e.type) return false;
  return e.type != EntryType::file || !e.sized || there->second->size == e.size;
}

// --- Unpacking ----------------------------------------------------------------------------

/// Moves everything below the staging directory's `relative` into the work directory's, by
/// renames; `staged` is what the staging directory held.  A directory that is there (a real
/// one, not a link) is merged into; a file or link that is there is replaced by the entry
/// itself.  False when a file of the archive would replace a directory of the work directory,
/// or would take the name of the transaction's own files.
bool merge(Storage& storage, const Paths& p, const Walked& staged, const std::string& relative) {
  const auto read = staged.dirs.find(relative);
  // Every staged directory was read; one that was not could not be moved whole.
  if (read == staged.dirs.end()) return false;
  const std::string from = relative.empty() ? p.staging : p.staging + "/" + relative;
  const std::string to = relative.empty() ? p.work : p.work + "/" + relative;
  for (const DirEntry& entry : read->second) {
    const std::string& name = entry.name;
    const std::string source = from + "/" + name;
    const std::string target = to + "/" + name;
    if (target == p.own_dir || target == p.kept_dir || target == p.archive ||
        target == p.temporary) {
      return false;
    }
    // Most names are new to the work directory: one rename that replaces nothing moves them.
    const NewName moved = storage.rename_new(source, target);
    if (moved == NewName::moved) continue;
    if (moved == NewName::failed) return false;
    const std::string inner = relative.empty() ? name : relative + "/" + name;
    const EntryType incoming = entry.stat.type;
    const EntryType there = storage.stat(target).type;
    if (incoming == EntryType::directory && there == EntryType::directory) {
      if (!merge(storage, p, staged, inner)) return false;
      continue;
    }
    if (there == EntryType::directory) return false;
    if (incoming == EntryType::directory && there != EntryType::none && !storage.remove(target)) {
      return false;
    }
    if (!storage.rename(source, target)) return false;
  }
  return true;
}

bool archive_leaves(System& sys, const ArchiveKind& kind, const KindCommands& commands,
                    const Paths& p, const std::vector<ListedEntry>& listed);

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
  Walked staged;
  staged.entries.reserve(listed->size());
  walk(storage, p.staging, "", staged);
  for (const ListedEntry& e : *listed) {
    if (!on_disk_as_listed(staged, e)) return false;
  }
  // On disk before anything moves: a power cut after the archive is gone must find the files.
  if (!storage.sync_file_system(p.staging)) return false;
  if (!merge(storage, p, staged, "")) return false;
  if (!storage.sync_file_system(p.work)) return false;
  return archive_leaves(sys, kind, commands, p, *listed);
}

/// What a killed run left: the transaction's directory, a temporary archive, a record being
/// written.
void clear_leftovers(Storage& storage, const Paths& p) {
  storage.remove_tree(p.own_dir);
  if (storage.stat(p.temporary).type == EntryType::file) storage.remove(p.temporary);
  for (const std::string* path : {&p.record_new, &p.probe}) {
    if (storage.stat(*path).type == EntryType::file) storage.remove(*path);
  }
}

// --- Packing ------------------------------------------------------------------------------

/// The work directory's entries that the kind packs, parents before their contents, each
/// directory read once; and the directories that hold an entry other than a directory that is
/// not packed (a link, a name left out, the archive).
struct WorkTree {
  std::vector<WorkEntry> packed;
  std::unordered_set<std::string> mixed;
};

void collect(Storage& storage, const Paths& p, const KindCommands& commands,
             const std::string& relative, WorkTree& out) {
  std::vector<DirEntry> entries =
      storage.list_entries(relative.empty() ? p.work : p.work + "/" + relative);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (DirEntry& found : entries) {
    WorkEntry e{relative.empty() ? std::move(found.name) : relative + "/" + found.name, found.stat};
    const Choice choice = is_own(p, e.name) ? Choice::leave_all_below : commands.packs(e);
    if (e.stat.type != EntryType::directory && choice != Choice::pack) out.mixed.insert(relative);
    if (choice == Choice::leave_all_below) continue;
    if (e.stat.type == EntryType::directory) {
      if (choice == Choice::pack) out.packed.push_back(e);
      collect(storage, p, commands, e.name, out);
    } else if (choice == Choice::pack) {
      out.packed.push_back(std::move(e));
    }
  }
}

WorkTree collect(Storage& storage, const Paths& p, const KindCommands& commands) {
  WorkTree tree;
  collect(storage, p, commands, "", tree);
  return tree;
}

/// An archive's listed entries by name (the last one where a name is listed twice); it
/// points into the listing, which must outlive it.
using ListedIndex = std::unordered_map<std::string_view, const ListedEntry*>;

ListedIndex index_of(const std::vector<ListedEntry>& entries) {
  ListedIndex out;
  out.reserve(entries.size());
  for (const ListedEntry& e : entries) out[e.name] = &e;
  return out;
}

/// True when the archive's listing holds every file and link packed, files at their size.
bool holds_everything(const std::vector<WorkEntry>& packed, const ListedIndex& listed) {
  for (const WorkEntry& e : packed) {
    if (e.stat.type != EntryType::file && e.stat.type != EntryType::link) continue;
    const auto found = listed.find(e.name);
    if (found == listed.end() || found->second->type != e.stat.type) return false;
    if (e.stat.type == EntryType::file && found->second->sized &&
        found->second->size != e.stat.size) {
      return false;
    }
  }
  return true;
}

/// Removes what was packed and is in the archive (all of it when `listed` is null) as it is on
/// disk: files and links first, then the directories that are empty now, the deepest first.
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

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// --- The kept archive and its record ------------------------------------------------------

struct KeptRecord {
  std::string path;  ///< The archive's host path, in the spelling it had.
  /// The file that `method` made, as it was when recorded (the kept archive when `tree`).
  std::optional<EntryStat> archive;
  int method_kind = 0;  ///< 0: how the archive was packed is not known.
  std::string method;
  /// The packed entries of the work directory right after the archive was unpacked.
  std::optional<std::vector<WorkEntry>> tree;
};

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
  std::string out = text(sys, texts::kept_record_header) + "\n";
  out += text(sys, texts::kept_path_word) + " " + escaped(r.path) + "\n";
  if (r.archive) out += text(sys, texts::kept_archive_word) + " " + stat_text(*r.archive) + "\n";
  if (r.method_kind != 0) {
    out += text(sys, texts::kept_method_word) + " " + std::to_string(r.method_kind) + " " +
           escaped(r.method) + "\n";
  }
  if (r.tree) {
    out += text(sys, texts::kept_tree_word) + "\n";
    for (const WorkEntry& e : *r.tree) {
      out += kTypeLetters[static_cast<size_t>(e.stat.type)];
      out += " " + stat_text(e.stat) + " " + escaped(e.name) + "\n";
    }
  }
  return out + text(sys, texts::kept_end_word) + "\n";
}

/// The record; nothing when there is none or it is not whole.
std::optional<KeptRecord> read_record(System& sys, const std::string& path) {
  KeptRecord r;
  const std::string header = text(sys, texts::kept_record_header);
  const std::string path_word = text(sys, texts::kept_path_word);
  const std::string archive_word = text(sys, texts::kept_archive_word);
  const std::string method_word = text(sys, texts::kept_method_word);
  const std::string tree_word = text(sys, texts::kept_tree_word);
  const std::string end_word = text(sys, texts::kept_end_word);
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

bool make_kept_dir(Storage& storage, const Paths& p) {
  return storage.stat(p.kept_dir).type == EntryType::directory || storage.make_dir(p.kept_dir);
}

/// Writes the record whole or not at all: a temporary, flushed, then renamed over the old one.
bool write_record(System& sys, const Paths& p, const KeptRecord& r) {
  Storage& storage = *sys.host.storage;
  if (!make_kept_dir(storage, p)) return false;
  if (!storage.write_file(p.record_new, record_text(sys, r)) || !storage.sync(p.record_new) ||
      !storage.rename(p.record_new, p.record)) {
    storage.remove(p.record_new);
    return false;
  }
  storage.sync(p.kept_dir);
  return true;
}

std::optional<std::string> new_archive_path(System& sys, const ArchiveKind& kind, const Paths& p) {
  const auto plain = sys.files.resolve(sys.str.expand(archive_file(sys, kind), true), true);
  if (!plain) return std::nullopt;
  if (const auto record = read_record(sys, p.record);
      record && same_name_ignoring_case(record->path, *plain)) {
    return record->path;
  }
  if (!sys.v.archive_base_typed.empty()) {
    std::string typed;
    sys.str.assign(typed, sys.v.archive_base_typed);
    sys.str.append(typed, kind.suffix);
    const auto host = sys.files.resolve(sys.str.expand(typed, true), true);
    if (host && same_name_ignoring_case(*host, *plain)) return host;
  }
  return plain;
}

/// True when the work directory's packed entries are exactly the archive's entries.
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

/// The archive leaves its real name once its files are in place.  When this archive was
/// packed by QUELM with a method that is known, and the work directory's packed entries are
/// exactly the archive's, it is kept aside with a record of those entries, so that a run that
/// changes nothing can put it back; otherwise it is deleted.  Either way the record keeps its
/// spelling for the run that packs.
bool archive_leaves(System& sys, const ArchiveKind& kind, const KindCommands& commands,
                    const Paths& p, const std::vector<ListedEntry>& listed) {
  Storage& storage = *sys.host.storage;
  KeptRecord record;
  record.path = p.archive;
  if (const auto old = read_record(sys, p.record); old && old->archive &&
                                                   *old->archive == storage.stat(p.archive) &&
                                                   old->method_kind == kind.number) {
    record.method_kind = old->method_kind;
    record.method = old->method;
  }
  // An earlier kept archive goes before this one leaves its name: no record pairs with it.
  if (storage.stat(p.kept_archive).type != EntryType::none && !storage.remove(p.kept_archive)) {
    return false;
  }
  if (record.method_kind != 0 && keeping(sys) && make_kept_dir(storage, p) &&
      storage.rename(p.archive, p.kept_archive)) {
    storage.sync(parent_of(p.archive));
    std::vector<WorkEntry> tree = collect(storage, p, commands).packed;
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
  return sys.files.delete_file(sys.str.expand(archive_file(sys, kind), true));
}

/// After an archive took its real name: the record of how it was packed, and the kept
/// archives of every kind of this archive go (their files are in this one now).
void note_packed(System& sys, const ArchiveKind& kind, const Paths& p, std::string_view method) {
  Storage& storage = *sys.host.storage;
  KeptRecord record;
  record.path = p.archive;
  record.archive = storage.stat(p.archive);
  record.method_kind = kind.number;
  record.method = method;
  write_record(sys, p, record);
  for (const ArchiveKind& other : archive_kinds()) {
    const std::string kept = kept_archive_of(sys, p.kept_dir, other);
    if (storage.stat(kept).type != EntryType::none) storage.remove(kept);
  }
}

/// Puts the kept archive back in place when the work directory's packed entries are exactly
/// as recorded right after it was unpacked (a write, rename, link or delete changes a change
/// time, which no program can set back) and this run packs the kind with the method the
/// archive was made with; the kinds that move their files then remove them.  False when the
/// archive is to be packed anew.
bool put_back_kept(System& sys, const ArchiveKind& kind, const KindCommands& commands,
                   const Paths& p, std::string_view method, const std::vector<WorkEntry>& now) {
  Storage& storage = *sys.host.storage;
  if (!keeping(sys) || storage.stat(p.archive).type != EntryType::none) return false;
  const auto record = read_record(sys, p.record);
  if (!record || !record->tree || !record->archive || record->method_kind != kind.number ||
      record->method != method || record->path != p.archive ||
      storage.stat(p.kept_archive) != *record->archive) {
    return false;
  }
  if (!same_tree(now, *record->tree) || !storage.rename(p.kept_archive, p.archive)) return false;
  storage.sync(parent_of(p.archive));
  note_packed(sys, kind, p, method);
  // The kept archive holds exactly the tree.
  if (commands.moves) remove_packed(storage, p, now, nullptr);
  return true;
}

/// The directory a name lies in, relative to the work directory ("" at the top).
std::string directory_of(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

/// The list of files for the packer: a directory whose every entry but its directories is
/// packed (so not one that holds the archive) takes one line that names all its files (arj
/// scans the directory anew for each line, which costs far more than the packing in a large
/// one); any other directory takes a line for each file.  The temporary archive, which
/// would appear in such a directory while arj packs, lies in the transaction's directory.
std::string file_list(System& sys, const WorkTree& tree) {
  const auto whole = [&](const std::string& dir) { return !tree.mixed.count(dir); };
  const std::string every = text(sys, texts::every_file_1);
  std::string list;
  std::unordered_set<std::string> named;
  for (const WorkEntry& e : tree.packed) {
    if (e.stat.type == EntryType::directory) continue;
    const std::string dir = directory_of(e.name);
    if (!whole(dir)) {
      list += e.name + "\n";
    } else if (named.insert(dir).second) {
      list += (dir.empty() ? every : dir + "/" + every) + "\n";
    }
  }
  return list;
}

bool pack_steps(System& sys, const ArchiveKind& kind, const KindCommands& commands, const Paths& p,
                std::string_view method, const WorkTree& tree) {
  Storage& storage = *sys.host.storage;
  const std::vector<WorkEntry>& packed = tree.packed;
  if (!storage.make_dir(p.own_dir) || !storage.make_dir(p.scratch)) return false;
  if (commands.takes_file_list) {
    if (!storage.write_file(p.file_list, file_list(sys, tree))) return false;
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
  const ListedIndex listed = index_of(*entries);
  if (!holds_everything(packed, listed)) return false;
  // The archive is on disk before it takes the real name, and the name before a file goes.
  if (!storage.sync(p.temporary) || !storage.rename(p.temporary, p.archive)) return false;
  storage.sync(parent_of(p.archive));
  note_packed(sys, kind, p, method);
  if (commands.moves) remove_packed(storage, p, packed, &listed);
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

void forget_unpacked_trees(System& sys) {
  for (const ArchiveKind& kind : archive_kinds()) {
    const auto p = paths_of(sys, kind);
    if (!p) continue;
    auto record = read_record(sys, p->record);
    if (!record || !record->tree) continue;
    record->tree.reset();
    record->archive.reset();
    if (!write_record(sys, *p, *record)) sys.host.storage->remove(p->record);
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
  auto p = paths_of(sys, kind);
  if (!p) return;
  Storage& storage = *sys.host.storage;
  clear_leftovers(storage, *p);
  if (commands_of(kind).temporary_apart && !p->archive_in_work.empty()) {
    // Inside the transaction's directory, which the packer leaves out as a whole.
    p->temporary =
        p->own_dir + "/" + last_component(p->archive) + text(sys, texts::temporary_archive_suffix);
    p->temporary_in_work.clear();
  }
  // One look at the work directory serves the put-back and the packing.
  const WorkTree tree = collect(storage, *p, commands_of(kind));
  if (put_back_kept(sys, kind, commands_of(kind), *p, method, tree.packed)) {
    storage.remove_tree(p->own_dir);
    return;
  }
  if (!pack_steps(sys, kind, commands_of(kind), *p, method, tree)) {
    if (storage.stat(p->temporary).type == EntryType::file) storage.remove(p->temporary);
  }
  storage.remove_tree(p->own_dir);
}

}  // namespace quelm
