#include "archive/kinds.h"

#include <algorithm>

#include "archive/listing.h"
#include "archive/paths.h"
#include "host/utf8.h"
#include "services/command_text.h"
#include "services/display.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/startup.h"

namespace quelm {
namespace {

Words words(System& sys, Fixed fixed) {
  return split_words(expanded(sys, fixed));
}

Words words(System& sys, const std::string& variable) {
  return split_words(sys.str.expand(variable, false));
}

void add(Words& to, const Words& more) {
  to.insert(to.end(), more.begin(), more.end());
}

/// `keeps`' words put right after the program, before the letters whose f takes the next word.
void add_keeps(System& sys, Words& w, Fixed keeps) {
  if (keeps.text.empty() || w.empty()) return;
  const Words more = words(sys, keeps);
  w.insert(w.begin() + 1, more.begin(), more.end());
}

/// The unpacker's command, the switches that keep what the format holds, and the switches of
/// the settings.
Words unpacker(System& sys, const KindSpec& kind) {
  Words w = command_words(sys, kind, kind.unpack_command);
  if (sys.host.storage->sets_any_owner()) add_keeps(sys, w, kind.unpack_keeps_owners);
  add_keeps(sys, w, kind.unpack_keeps);
  add(w, words(sys, sys.v.unpack_switches[kind.index]));
  return w;
}

/// The packer's command and the switches that keep what the format holds.
Words packer(System& sys, const KindSpec& kind) {
  Words w = command_words(sys, kind, kind.pack_command);
  add_keeps(sys, w, kind.pack_keeps);
  return w;
}

// --- Names the archive reader or the unpacker change ------------------------------------

/// The ZIP reader takes a backslash for the directory separator, as DOS and Windows archivers
/// wrote it.
std::string zip_read_name(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

/// 7z keeps a byte of a name that is no UTF-8 as the character U+EF00 plus the byte, and
/// writes it back as the byte.
constexpr unsigned kSevenZipByteBase = 0xef00;

std::string seven_zip_read_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    if (const size_t length = utf8_length_at(name, at); length != 0) {
      out.append(name.substr(at, length));
      at += length;
      continue;
    }
    append_utf8(out, kSevenZipByteBase + static_cast<unsigned char>(name[at++]));
  }
  return out;
}

/// A name that holds one of the characters 7z keeps a byte as (U+EF80 to U+EFFF): 7z would
/// write it back as the byte, under another name.
bool holds_seven_zip_byte(std::string_view name) {
  for (size_t at = 0; at + 2 < name.size(); ++at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(name[i]); };
    if (byte(at) == 0xee && (byte(at + 1) == 0xbe || byte(at + 1) == 0xbf) &&
        byte(at + 2) >= 0x80 && byte(at + 2) <= 0xbf) {
      return true;
    }
  }
  return false;
}

/// unzip leaves the control characters out of the names it writes.
std::string unzip_written_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x20 || c == 0) out += c;
  }
  return out;
}

// --- Which files a kind packs -----------------------------------------------------------

bool starts_with_dot(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  return name.substr(slash == std::string_view::npos ? 0 : slash + 1).rfind('.', 0) == 0;
}

/// arj: files, each directory for what is in it (no entries of their own).
Choice arj_packs(const WorkEntry& e) {
  return e.stat.type == EntryType::directory ? Choice::leave : Choice::pack;
}

/// 7z and zip: files, links and directories.
Choice everything_packs(const WorkEntry&) {
  return Choice::pack;
}

/// tar: everything but what its exclusion of *.tgz names leaves out, at any depth.
Choice tar_packs(const WorkEntry& e) {
  const std::string_view suffix = ".tgz";
  const std::string_view name = e.name;
  if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
    return Choice::leave_all_below;
  }
  return Choice::pack;
}

// --- What each kind cannot hold -----------------------------------------------------------

bool has_any(std::string_view name, bool (*is)(unsigned char)) {
  for (const char c : name) {
    if (is(static_cast<unsigned char>(c))) return true;
  }
  return false;
}
bool line_end(unsigned char c) {
  return c == '\n' || c == '\r';
}

/// Longer paths make arj stop at once.
constexpr size_t arj_longest_path = 480;
/// arj keeps a file's size in 32 bits: a larger file goes in with its size cut to them, and
/// comes out short.
constexpr int64_t arj_largest_file = 0xffffffff;

Fixed arj_cannot_hold(const WorkEntry& e) {
  if (e.stat.type == EntryType::link) return texts::cannot_hold_links;
  if (e.stat.type == EntryType::other) return texts::cannot_hold_special;
  // A directory at the top whose name starts with a dot goes with all below it; deeper ones
  // are read for the names in them.
  const bool top = e.name.find('/') == std::string::npos;
  if (starts_with_dot(e.name) && (top || e.stat.type != EntryType::directory)) {
    return texts::cannot_hold_dot_names;
  }
  if (e.stat.type == EntryType::directory) return {};
  if (has_any(e.name, line_end)) return texts::cannot_hold_line_ends;
  if (e.name.find('\\') != std::string::npos) return texts::cannot_hold_backslash;
  if (e.name.size() > arj_longest_path) return texts::cannot_hold_long_paths;
  if (e.stat.type == EntryType::file && e.stat.size > arj_largest_file) {
    return texts::cannot_hold_large_files;
  }
  return {};
}

/// arj runs without end on an entry whose name starts with a dot, and makes a file's second
/// name only from a file the archive holds.
Fixed arj_cannot_unpack(const ListedEntry& e, const ListedEntry* named) {
  if (e.name.rfind('.', 0) == 0) return texts::cannot_unpack_dot_start;
  if (e.second_name_of.empty()) return {};
  if (named == nullptr || named == &e || named->type != EntryType::file || !named->sized) {
    return texts::cannot_unpack_second_name;
  }
  return {};
}

/// 7z writes a FIFO, socket or device as an empty file.
Fixed seven_zip_cannot_hold(const WorkEntry& e) {
  if (e.stat.type == EntryType::other) return texts::cannot_hold_special;
  return holds_seven_zip_byte(e.name) ? texts::cannot_hold_seven_zip_bytes : Fixed{};
}

/// tar passes sockets by.
Fixed tar_cannot_hold(const WorkEntry& e) {
  return special_type(e.stat) == SpecialType::socket ? texts::cannot_hold_sockets : Fixed{};
}

/// zip cannot read a FIFO, socket or device; the names it and unzip would not give back stay.
Fixed zip_cannot_hold(const WorkEntry& e) {
  if (e.stat.type == EntryType::other) return texts::cannot_hold_special;
  if (e.name.find_first_of("\x7f\xff") != std::string::npos) return texts::cannot_hold_zip_bytes;
  if (!e.name.empty() && e.name.back() == '\\') return texts::cannot_hold_end_backslash;
  return {};
}

/// unzip writes a name without its byte FF (or, where that leaves nothing, fails).
Fixed unzip_cannot_unpack(const ListedEntry& e, const ListedEntry*) {
  return e.name.find('\xff') != std::string::npos ? texts::cannot_unpack_byte_ff : Fixed{};
}

// --- What each kind supplies --------------------------------------------------------------

// --- The command lines of each kind -------------------------------------------------------

/// arj unpacks into its working directory, the staging directory: given a target directory, it
/// looks at every directory of the target's path again for each file.
Words arj_unpack(System& sys, const KindSpec& kind, const Paths& p) {
  Words w = unpacker(sys, kind);
  w.push_back(p.archive);
  add(w, words(sys, texts::unpack_tail_1));
  return w;
}
Words seven_zip_unpack(System& sys, const KindSpec& kind, const Paths& p) {
  Words w = unpacker(sys, kind);
  add(w, {expanded(sys, texts::unpack_target_2) + p.staging, p.archive});
  return w;
}
Words tar_unpack(System& sys, const KindSpec& kind, const Paths& p) {
  Words w = unpacker(sys, kind);
  add(w, {p.archive, expanded(sys, texts::unpack_target_3), p.staging});
  return w;
}
Words zip_unpack(System& sys, const KindSpec& kind, const Paths& p) {
  Words w = unpacker(sys, kind);
  add(w, {p.archive, expanded(sys, texts::unpack_target_4), p.staging});
  return w;
}

Words arj_pack(System& sys, const KindSpec& kind, const Paths& p, std::string_view method) {
  Words w = packer(sys, kind);
  w.push_back(p.temporary);
  add(w, split_words(method));
  w.push_back(expanded(sys, texts::scratch_switch_1) + p.scratch + "/");
  w.push_back(expanded(sys, texts::file_list_mark_1) + p.file_list);
  return w;
}
Words seven_zip_pack(System& sys, const KindSpec& kind, const Paths& p, std::string_view) {
  Words w = packer(sys, kind);
  w.push_back(expanded(sys, texts::scratch_switch_2) + p.scratch);
  w.push_back(p.temporary);
  const std::string exclude = expanded(sys, texts::exclude_switch_2);
  w.push_back(exclude + expanded(sys, texts::transaction_dir_name));
  w.push_back(exclude + expanded(sys, texts::kept_dir_name));
  for (const std::string* name : {&p.archive_in_work, &p.temporary_in_work}) {
    if (!name->empty()) w.push_back(exclude + *name);
  }
  // Names as they stand: 7z takes * and ? in one for wildcards, and would leave other files.
  if (!p.left_out.empty()) w.push_back(expanded(sys, texts::literal_names_switch_2));
  for (const Paths::LeftOut& e : p.left_out) w.push_back(exclude + e.name);
  return w;
}
/// Whether a line of a list keeps the name's ends, where the archiver drops these characters
/// at a line's ends.
bool ends_kept(std::string_view name, std::string_view dropped) {
  return !name.empty() && dropped.find(name.front()) == std::string_view::npos &&
         dropped.find(name.back()) == std::string_view::npos;
}
/// arj drops the blanks at the ends of a line of its list, and takes *, ? and [...] in it for
/// wildcards ([br] names b and r, not itself): it would add another file than the one named,
/// or none, and keep the entry as it was.
bool arj_listable(std::string_view name) {
  return ends_kept(name, " \t") && name.find_first_of("*?[") == std::string_view::npos;
}
/// 7z drops the blanks at the ends of a line of a list, and the quotes around it, and stops
/// at a line that is no UTF-8.
bool seven_zip_listable(std::string_view name) {
  return ends_kept(name, " \t\"") && is_utf8(name);
}

/// `command`'s words on the names of the file list in the temporary archive, each as it stands;
/// with the scratch directory for a command that writes the archive.
Words seven_zip_on_list(System& sys, Words w, const Paths& p, bool writes) {
  w.push_back(expanded(sys, texts::literal_names_switch_2));
  if (writes) w.push_back(expanded(sys, texts::scratch_switch_2) + p.scratch);
  w.push_back(p.temporary);
  w.push_back(expanded(sys, texts::list_mark_2) + p.file_list);
  return w;
}
/// Adds the names in the file list to the temporary archive, or replaces them (7z a replaces an
/// entry whatever its time): QUELM's record, and an update's changes.
Words seven_zip_add(System& sys, const KindSpec& kind, const Paths& p, std::string_view) {
  return seven_zip_on_list(sys, packer(sys, kind), p, true);
}
Words seven_zip_remove(System& sys, const KindSpec&, const Paths& p) {
  return seven_zip_on_list(sys, words(sys, texts::remove_command_2), p, true);
}
Words seven_zip_check(System& sys, const KindSpec& kind, const Paths& p) {
  return seven_zip_on_list(sys, command_words(sys, kind, kind.packing_test), p, false);
}
Words tar_pack(System& sys, const KindSpec& kind, const Paths& p, std::string_view) {
  Words w = packer(sys, kind);
  w.push_back(p.temporary);
  const std::string exclude = expanded(sys, texts::exclude_switch_3);
  w.push_back(exclude + expanded(sys, texts::transaction_dir_name));
  w.push_back(exclude + expanded(sys, texts::kept_dir_name));
  if (!p.temporary_in_work.empty()) w.push_back(exclude + p.temporary_in_work);
  // What the walk leaves, named as it stands (tar takes a name with a wildcard for a pattern).
  if (!p.left_out.empty()) w.push_back(expanded(sys, texts::literal_names_switch_3));
  for (const Paths::LeftOut& e : p.left_out) w.push_back(exclude + e.name);
  w.push_back(expanded(sys, texts::packed_dir_3));
  return w;
}
/// A name of the work directory as a pattern of zip's that matches it alone: zip takes *, ?
/// and [...] for wildcards, and a backslash for the mark that the next character stands as it
/// is; it would take a pattern that begins with - or @ for an option or a list.
std::string zip_pattern(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (const char c : name) {
    const bool first = out.empty();
    if (c == '\\' || c == '*' || c == '?' || c == '[' || (first && (c == '-' || c == '@'))) {
      out += '\\';
    }
    out += c;
  }
  return out;
}
/// The method text is zip's command.
Words zip_pack(System& sys, const KindSpec&, const Paths& p, std::string_view method) {
  Words w = split_words(method);
  add(w, {expanded(sys, texts::scratch_switch_4), p.scratch, p.temporary});
  add(w, {expanded(sys, texts::packed_dir_4), expanded(sys, texts::exclude_switch_4)});
  w.push_back(expanded(sys, texts::transaction_dir_name) + expanded(sys, texts::exclude_below_4));
  w.push_back(expanded(sys, texts::kept_dir_name) + expanded(sys, texts::exclude_below_4));
  for (const std::string* name : {&p.archive_in_work, &p.temporary_in_work}) {
    if (!name->empty()) w.push_back(zip_pattern(*name));
  }
  for (const Paths::LeftOut& e : p.left_out) {
    w.push_back(zip_pattern(e.name));
    if (e.directory) w.push_back(zip_pattern(e.name) + expanded(sys, texts::exclude_below_4));
  }
  return w;
}

Words arj_remove(System& sys, const KindSpec&, const Paths& p) {
  Words w = words(sys, texts::remove_command_1);
  w.push_back(p.temporary);
  w.push_back(expanded(sys, texts::file_list_mark_1) + p.file_list);
  return w;
}
/// The packing method without its test switch (-jt in any of its forms), whose test reads
/// every entry of the archive, the copied ones too: the archive reader checks what was added,
/// or where it cannot, arj_check tests it.
Words arj_update_add(System& sys, const KindSpec& kind, const Paths& p, std::string_view method) {
  const std::string test = expanded(sys, texts::test_switch_1);
  std::string untested;
  for (const std::string& word : split_words(method)) {
    if (word.rfind(test, 0) == 0) continue;
    untested.append(untested.empty() ? "" : " ").append(word);
  }
  return arj_pack(sys, kind, p, untested);
}
Words arj_check(System& sys, const KindSpec&, const Paths& p) {
  Words w = words(sys, texts::check_command_1);
  w.push_back(p.temporary);
  w.push_back(expanded(sys, texts::file_list_mark_1) + p.file_list);
  return w;
}
/// The method's words (with its level and switches) on the names as they stand.
Words zip_add(System& sys, const KindSpec&, const Paths& p, std::string_view method) {
  Words w = split_words(method);
  add(w, {expanded(sys, texts::literal_names_switch_4), expanded(sys, texts::scratch_switch_4),
          p.scratch, p.temporary, expanded(sys, texts::names_on_input_4)});
  return w;
}
Words zip_remove(System& sys, const KindSpec&, const Paths& p) {
  Words w = words(sys, texts::remove_command_4);
  add(w, {expanded(sys, texts::scratch_switch_4), p.scratch, p.temporary,
          expanded(sys, texts::names_on_input_4)});
  return w;
}

// Above three quarters of the tree changed, a full repack is taken.  Measured on tree (a)
// (2,000 files, 50 MB), the repack step of a run that changes a share of the files, the
// update with its proof against a full repack with its proof: 0.12 (zip) and 0.06 (arj) for
// one file, 0.21 and 0.16 for 10 %, 0.35 and 0.29 for 25 %, 0.55 and 0.56 for 50 %, 0.72
// and 0.73 for 75 %, 1.08 and 0.98 for all of them; removing entries rewrites the archive
// once more, without compressing anything.  7z packs again each solid block that loses an
// entry, and copies the others: of a 7-Zip archive the bytes of those blocks count as changed
// (in one block, any update costs what packing all of it costs: one file of tree (a) 6.5 s,
// against 7.9 s).  A compressed tar cannot be updated: it is packed in full.
constexpr int kUpdateMostChangedPercent = 75;

/// The compressor's switch that hands tar's stream to it; empty when the kind has none, it is
/// not there, or its path would not reach the archiver as one word.
std::string compressor_switch(System& sys, const KindSpec& kind) {
  if (kind.compressor_program.text.empty()) return {};
  const auto program =
      sys.files.resolve(sys.str.expand(archiver_path(sys, kind, kind.compressor_program), true));
  if (!program || !sys.files.host_is_executable(*program) ||
      program->find_first_of(" \t'\"\\") != std::string::npos) {
    return {};
  }
  return expanded(sys, kind.compressor_switch) + *program;
}

}  // namespace

const std::array<KindSpec, archive_kind_count>& kinds() {
  static const std::array<KindSpec, archive_kind_count> table{{
      {
          .index = 0,
          .suffix = texts::suffix_1,
          .code = texts::kind_code_1,
          .archiver_program = texts::archiver_program_1,
          .missing_key = texts::key_arj_missing,
          .packing_program = texts::archiver_program_1,
          .packing_missing_key = texts::key_arj_missing,
          .listing_command = texts::listing_command_1,
          .space_listing_proves = true,
          .proof_listing = {texts::proof_listing_1},
          .unpack_command = {texts::unpack_command_1},
          .unpack = arj_unpack,
          .pack_command = {texts::packing_command_1},
          .pack = arj_pack,
          .listing = make_arj_listing,
          .format = ArchiveFormat::arj,
          .reader_lists = true,
          .adds_to_archive = true,
          .list_holds = arj_listable,
          .file_list_all = texts::every_file_1,
          .temporary_apart = true,
          .packs = arj_packs,
          .update = {.add = arj_update_add,
                     .remove = arj_remove,
                     .check = arj_check,
                     .most_changed_percent = kUpdateMostChangedPercent},
          .cannot_hold = arj_cannot_hold,
          .cannot_unpack = arj_cannot_unpack,
          .unpacks_in_staging = true,
          .second_names = texts::cannot_hold_hard_links,
          .record = {.symbolic_links = true, .hard_links = true, .add = arj_pack},
          .methods = texts::kind_1_methods,
      },
      {
          .index = 1,
          .suffix = texts::suffix_2,
          .code = texts::kind_code_2,
          .archiver_program = texts::archiver_program_2,
          .missing_key = texts::key_7z_missing,
          .packing_program = texts::archiver_program_2,
          .packing_missing_key = texts::key_7z_missing,
          .unpack_command = {texts::unpack_command_2},
          .unpack = seven_zip_unpack,
          .pack_command = {texts::packing_command_2},
          .pack = seven_zip_pack,
          .format = ArchiveFormat::seven_zip,
          .packing_test = {texts::packing_test_2},
          .read_name = seven_zip_read_name,
          .pack_exit_limit = 1,
          .adds_to_archive = true,
          .list_holds = seven_zip_listable,
          .moves = true,
          .packs_empty = true,
          .packs = everything_packs,
          .update = {.add = seven_zip_add,
                     .remove = seven_zip_remove,
                     .check = seven_zip_check,
                     .recurses = true,
                     .repacks_blocks = true,
                     .most_changed_percent = kUpdateMostChangedPercent},
          .cannot_hold = seven_zip_cannot_hold,
          .unpacks_by_whole_path = true,
          .record = {.hard_links = true, .add = seven_zip_add},
          .gives_directory_modes = true,
          .rebases_absolute_links = true,
          .links_read_first = true,
      },
      {
          .index = 2,
          .suffix = texts::suffix_3,
          .code = texts::kind_code_3,
          .archiver_program = texts::archiver_program_3,
          .missing_key = texts::key_tar_missing,
          .packing_program = texts::archiver_program_3,
          .packing_missing_key = texts::key_tar_missing,
          .unpack_command = {texts::unpack_command_3, texts::unpack_command_3_piped},
          .unpack = tar_unpack,
          .pack_command = {texts::packing_command_3, texts::packing_command_3_piped},
          .pack = tar_pack,
          .format = ArchiveFormat::gzip_tar,
          .temporary_apart = true,
          .packs_empty = true,
          .packs = tar_packs,
          .cannot_hold = tar_cannot_hold,
          .pack_keeps = texts::pack_keeps_3,
          .unpack_keeps = texts::unpack_keeps_3,
          .restores_owners = true,
          .compressor_program = texts::compressor_program_3,
          .compressor_switch = texts::compressor_switch_3,
      },
      {
          .index = 3,
          .suffix = texts::suffix_4,
          .code = texts::kind_code_4,
          .archiver_program = texts::archiver_program_4,
          .missing_key = texts::key_unzip_missing,
          .packing_program = texts::packing_program_4,
          .packing_missing_key = texts::key_zip_missing,
          .settings_unpack_switch = texts::unpack_switch_4,
          .unpack_command = {texts::unpack_command_4},
          .unpack = zip_unpack,
          .pack = zip_pack,
          .format = ArchiveFormat::zip,
          .read_name = zip_read_name,
          .written_name = unzip_written_name,
          .adds_to_archive = true,
          .moves = true,
          .packs = everything_packs,
          .update = {.add = zip_add,
                     .remove = zip_remove,
                     .list_on_input = true,
                     .recurses = true,
                     .directory_mark = texts::directory_mark_4,
                     .most_changed_percent = kUpdateMostChangedPercent},
          .cannot_hold = zip_cannot_hold,
          .cannot_unpack = unzip_cannot_unpack,
          .unpacks_by_whole_path = true,
          .record = {.hard_links = true, .add = zip_add, .list_on_input = true},
          .unpack_keeps = texts::unpack_modes_4,
          .unpack_keeps_owners = texts::unpack_owners_4,
          .restores_owners = true,
          .method_groups = texts::kind_4_method_groups,
      },
  }};
  return table;
}

std::string archive_file(System& sys, const KindSpec& kind) {
  std::string name;
  sys.str.assign(name, sys.v.archive_base);
  sys.str.append(name, kind.suffix);
  return name;
}

std::string archiver_path(System& sys, const KindSpec& kind, Fixed program) {
  std::string path;
  sys.str.assign(path, sys.v.archiver_dir[kind.index]);
  sys.str.append(path, program);
  return path;
}

std::optional<std::string> startable_program(System& sys, const std::string& path) {
  auto host = sys.files.resolve(sys.str.expand(path, true));
  if (!host || !sys.files.host_is_executable(*host)) return std::nullopt;
  return host;
}

Words command_words(System& sys, const KindSpec& kind, const Command& command) {
  const std::string compressor =
      command.piped.text.empty() ? std::string() : compressor_switch(sys, kind);
  if (compressor.empty()) return words(sys, command.text);
  Words w = words(sys, command.piped);
  w.insert(w.begin() + (w.empty() ? 0 : 1), compressor);
  return w;
}

std::optional<int> run_archiver(System& sys, const KindSpec& kind, std::vector<std::string> argv,
                                const std::string& working_dir, const std::string& output,
                                const std::string& input) {
  if (argv.empty()) return std::nullopt;
  const auto program = startable_program(sys, sys.v.archiver_dir[kind.index] + argv[0]);
  if (!program) return std::nullopt;
  argv[0] = *program;
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.working_dir = working_dir;
  spec.stdout_path = output;
  spec.stdin_path = input;
  // With no input of its own, an archiver's question (a file to replace, a full disk) would
  // wait on the terminal.
  spec.no_input = input.empty();
  spec.background = true;
  sys.screen.present_changes();
  const std::optional<int> code = sys.host.processes->run(spec);
  refresh_display_state(sys);
  sys.v.errorlevel = static_cast<int16_t>(code.value_or(0));
  return code;
}

const KindSpec* find_archive_kind(System& sys) {
  // Only a regular file is an archive: an archiver waits for ever on a FIFO and reads a
  // device without end.
  for (const KindSpec& kind : kinds()) {
    if (regular_file_exists(sys, archive_file(sys, kind))) return &kind;
  }
  return nullptr;
}

}  // namespace quelm
