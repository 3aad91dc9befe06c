// The check without a run: the judgements a run makes before it unpacks, each told as one line
// on standard output, with the same procedures the run's steps use.  Nothing is created or
// removed where a run works (no marker, no lock, no listing in the home directory), no screen
// is drawn and the terminal is left alone; the archiver lists the archive into a directory of
// the check's own in the host's temporary directory.

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/failure_reason.h"
#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/paths.h"
#include "archive/transaction.h"
#include "host/ascii.h"
#include "messages/message_table.h"
#include "runcontrol/runcontrol.h"
#include "services/exit.h"
#include "services/files.h"
#include "services/system.h"
#include "settings/settings.h"
#include "startup/startup.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/settings.h"
#include "texts/startup.h"

namespace quelm {
namespace {

/// The findings, written as they are made.
class Findings {
 public:
  explicit Findings(System& sys) : sys_(sys) {}

  void ok(Fixed subject, const std::string& detail) { write(texts::check_ok, subject, detail); }

  /// A failure told in the words of the message the run would stop with.
  void fail(Fixed subject, Fixed key) {
    const MessageEntry* entry = find_message(sys_, message_table(), text(key));
    if (entry == nullptr) return fail(subject, text(key), ExitFamily::none);
    assign_message(sys_, *entry);
    const Vars& v = sys_.v;
    std::string words;
    for (const std::string* line :
         {&v.message_line_1, &v.message_line_2, &v.message_line_3, &v.message_line_4,
          &v.message_line_5, &v.message_line_6, &v.message_line_7, &v.message_line_8}) {
      if (line->empty()) continue;
      if (!words.empty()) words += ' ';
      words += *line;
    }
    fail(subject, words, entry->family);
  }

  void fail(Fixed subject, const std::string& detail, ExitFamily family) {
    // With distinct exit codes the check ends with the code of its first failure.
    if (!failed_) sys_.v.stop_code = static_cast<int16_t>(family);
    failed_ = true;
    write(texts::check_fail, subject, detail);
  }

  [[noreturn]] void end() { end_program(failed_ ? 1 : 0); }

  std::string text(Fixed fixed) const { return sys_.str.expand(fixed, false); }

 private:
  void write(Fixed verdict, Fixed subject, const std::string& detail) {
    sys_.host.terminal->write_text(text(verdict) + text(subject) + detail + "\n");
  }

  System& sys_;
  bool failed_ = false;
};

/// A directory of the check's own in the host's temporary directory, removed with what it
/// holds at the end.
class ScratchDir {
 public:
  explicit ScratchDir(System& sys) : storage_(*sys.host.storage) {
    const std::optional<std::string> from_environment =
        sys.host.environment->get(texts::check_temp_dir_variable.text);
    const std::string temp = from_environment && !from_environment->empty()
                                 ? *from_environment
                                 : std::string(texts::check_default_temp_dir.text);
    // A name that is there already (another check's, or anything else) is never used.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::string path = temp + "/" + std::string(texts::check_scratch_prefix.text) +
                               std::to_string(storage_.now_ns() + attempt);
      if (storage_.make_dir(path)) path_ = path;
    }
  }
  ~ScratchDir() {
    if (!path_.empty()) storage_.remove_tree(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  /// The host path of `name` inside; empty when the directory could not be made.
  std::string file(std::string_view name) const {
    return path_.empty() ? std::string() : path_ + "/" + std::string(name);
  }

 private:
  Storage& storage_;
  std::string path_;
};

/// The archive's entries as the unpacking's proof reads them: through the host's archive
/// reader, or where the kind has no reader, as its archiver lists them into `output`.
std::optional<std::vector<ListedEntry>> listed_entries(System& sys, const KindSpec& kind,
                                                       const std::string& output) {
  const auto archive = archive_host_path(sys, kind);
  if (!archive) return std::nullopt;
  StepFailure why;
  if (kind.listing == nullptr || kind.reader_lists) {
    auto read = read_archive(*sys.host.archives, *archive, ArchivePass::headers, &why);
    if (read || kind.listing == nullptr) return read;
  }
  if (output.empty()) return std::nullopt;
  Words argv = command_words(sys, kind, kind.proof_listing);
  argv.push_back(*archive);
  if (!run_archiver(sys, kind, std::move(argv), sys.files.current_host_dir(), output)) {
    return std::nullopt;
  }
  return read_listing(*sys.host.storage, kind, output);
}

/// The first entry, in the archive's order, that the kind's unpacker cannot write, with the
/// reason the unpacking gives; nothing when it writes every one.
std::optional<std::pair<std::string, Fixed>> refused_entry(
    const KindSpec& kind, const std::vector<ListedEntry>& entries) {
  if (kind.cannot_unpack == nullptr) return std::nullopt;
  std::unordered_map<std::string_view, const ListedEntry*> last;
  for (const ListedEntry& e : entries) last[e.name] = &e;
  for (const ListedEntry& e : entries) {
    const ListedEntry* named = nullptr;
    if (!e.second_name_of.empty()) {
      const auto found = last.find(e.second_name_of);
      named = found == last.end() ? nullptr : found->second;
    }
    const Fixed reason = kind.cannot_unpack(e, named);
    if (!reason.text.empty()) return std::make_pair(e.name, reason);
  }
  return std::nullopt;
}

/// The program files choose_program_run looks for, upper-cased, in the order it tries them.
std::vector<std::string> program_files(System& sys) {
  std::vector<std::string> names;
  const std::string prefix = program_file_prefix(sys);
  for (Fixed suffix : texts::program_file_suffixes) {
    names.push_back(ascii_upper_cased(prefix + sys.str.expand(suffix, false)));
  }
  return names;
}

/// The first program file that the listing holds, as the archive names it.
std::optional<std::string> program_in(System& sys, const std::vector<ListedEntry>& entries) {
  for (const std::string& wanted : program_files(sys)) {
    for (const ListedEntry& entry : entries) {
      std::string_view name = entry.name;
      if (name.starts_with("./")) name.remove_prefix(2);
      if (entry.type != EntryType::directory && ascii_upper_cased(name) == wanted) {
        return std::string(name);
      }
    }
  }
  return std::nullopt;
}

void check_slots_and_locks(System& sys, Findings& f) {
  const std::optional<std::string> archive_slot = free_archive_slot(sys);
  const std::optional<std::string> user_slot = free_user_slot(sys);
  if (!archive_slot) {
    f.fail(texts::check_slots, texts::key_no_archive_slot);
  } else if (!user_slot) {
    f.fail(texts::check_slots, texts::key_user_limit);
  } else {
    f.ok(texts::check_slots, f.text(texts::check_in_use_slot) + *archive_slot +
                                 f.text(texts::check_user_slot) + *user_slot +
                                 f.text(texts::check_user_limit) + sys.v.user_limit_text +
                                 f.text(texts::check_slots_free));
  }
  if (const std::optional<Fixed> held = held_archive_lock(sys)) {
    f.fail(texts::check_locks, *held);
  } else {
    f.ok(texts::check_locks, f.text(texts::check_no_lock));
  }
}

/// The host path of an archiver, as the run would start it; the name as the settings give it
/// where it cannot be started.
std::string archiver_shown(System& sys, const std::string& path) {
  return startable_program(sys, path).value_or(path);
}

/// The packer of the kind archive_operations names, as the repack dispatcher chooses it.
void check_packer(System& sys, Findings& f) {
  for (const KindSpec& kind : kinds()) {
    if (!sys.str.contains(sys.v.archive_operations, kind.code)) continue;
    const std::string packer = archiver_path(sys, kind, kind.packing_program);
    if (file_exists(sys, packer)) {
      f.ok(texts::check_packer, archiver_shown(sys, packer));
    } else {
      f.fail(texts::check_packer, kind.packing_missing_key);
    }
    return;
  }
}

void check_space(System& sys, Findings& f, const KindSpec& kind, const ScratchDir& scratch) {
  Vars& v = sys.v;
  if (sys.str.equal(v.use_archive_listing, texts::affirmative_word)) {
    const std::string listing =
        scratch.file(f.text(texts::proof_listing_name) + f.text(texts::listing_suffix));
    // A measuring that fails stops the run before it unpacks, saying why: so does the check.
    StepFailure why;
    const bool totalled =
        (kind.listing == nullptr || kind.reader_lists) && read_archive_totals(sys, kind, &why);
    if (kind.listing == nullptr) {
      if (!totalled) {
        const Failure stopped = reading_failure(sys, kind, why);
        return f.fail(texts::check_space, stopped.detail, family_of(stopped.step));
      }
    } else if (!totalled && !listing.empty()) {
      std::optional<Failure> stopped;
      write_archive_listing(sys, kind, sys.str.literal(listing), &stopped);
      if (stopped) return f.fail(texts::check_space, stopped->detail, family_of(stopped->step));
      read_archive_listing(sys, sys.str.literal(listing));
    }
  }
  // The check changes nothing in the work directory, not even what a killed run left.
  if (!room_to_unpack(sys, kind, Leftovers::keep)) {
    return f.fail(texts::check_space, texts::key_disk_space);
  }
  const std::string free = v.disk_free_bytes < 0
                               ? f.text(texts::check_free_unknown)
                               : sys.str.from_number(v.disk_free_bytes) + f.text(texts::check_free);
  f.ok(texts::check_space,
       sys.str.from_number(v.space_needed) + f.text(texts::check_needed) + free);
}

/// The archive, its unpacker, the room it needs and the program in it; with no archive, the
/// program in the work directory, where the run would look for it.
void check_archive(System& sys, Findings& f) {
  Vars& v = sys.v;
  const KindSpec* kind = find_archive_kind(sys);
  if (kind == nullptr) {
    for (const std::string& name : program_files(sys)) {
      if (!file_exists(sys, name)) continue;
      f.ok(texts::check_archive, f.text(texts::check_no_archive));
      f.ok(texts::check_space, f.text(texts::check_nothing_to_unpack));
      return f.ok(texts::check_program, name + f.text(texts::check_in_work_dir));
    }
    return f.fail(texts::check_archive, f.text(texts::check_no_archive_no_program),
                  ExitFamily::no_program_file);
  }
  const std::string unpacker = archiver_path(sys, *kind, kind->archiver_program);
  if (!file_exists(sys, unpacker)) return f.fail(texts::check_unpacker, kind->missing_key);
  f.ok(texts::check_unpacker, archiver_shown(sys, unpacker));

  const std::string name = v.archive_base_typed + f.text(kind->suffix);
  const ScratchDir scratch(sys);
  const std::optional<std::vector<ListedEntry>> entries =
      listed_entries(sys, *kind, scratch.file(f.text(texts::proof_listing_name)));
  if (!entries) {
    return f.fail(texts::check_archive,
                  name + f.text(texts::check_open) + f.text(texts::check_unlisted) + ")",
                  ExitFamily::unpacking);
  }
  // What the unpacking would refuse before its unpacker runs.
  if (const auto refused = refused_entry(*kind, *entries)) {
    return f.fail(texts::check_archive,
                  name + f.text(texts::check_open) + refused->first +
                      f.text(texts::check_cannot_unpack) + expanded(sys, refused->second) + ")",
                  ExitFamily::unpacking);
  }
  const int64_t bytes = size_of_matching_files(sys, archive_file(sys, *kind));
  f.ok(texts::check_archive,
       name + f.text(texts::check_open) + f.text(kind->code) + f.text(texts::check_list_mark) +
           sys.str.from_number(static_cast<int64_t>(entries->size())) +
           f.text(texts::check_entries) + sys.str.from_number(bytes) + f.text(texts::check_bytes));
  check_space(sys, f, *kind, scratch);
  if (const std::optional<std::string> program = program_in(sys, *entries)) {
    f.ok(texts::check_program, *program + f.text(texts::check_in_archive));
  } else {
    f.fail(texts::check_program, texts::key_no_program_file);
  }
}

}  // namespace

void check_without_run(System& sys) {
  Vars& v = sys.v;
  Findings f(sys);
  sys.screen.withheld = true;
  // The run's own command line follows the switch.
  sys.str.shift_arguments(1);
  if (find_along_search_path(sys, texts::required_program)) {
    f.ok(texts::check_shell, f.text(texts::required_program) + f.text(texts::check_along_path));
  } else {
    f.fail(texts::check_shell, texts::key_required_program);
  }
  if (!settle_home_dir(sys)) {
    f.fail(texts::check_home, texts::key_home_dir_unusable);
    f.end();
  }
  f.ok(texts::check_home, v.home_dir);
  read_exit_code_setting(sys);
  if (const std::optional<Fixed> missing = take_command_line(sys)) {
    f.fail(texts::check_arguments_word, *missing);
    f.end();
  }
  read_screen_times(sys);
  read_archiver_settings(sys);
  if (sys.edition.network) read_user_limit(sys);
  // The run takes a settings file it cannot open for one that is not there.
  TextFile settings;
  std::string first_line;
  if (regular_file_exists(sys, v.settings_path) && !settings.open(sys, v.settings_path, "r")) {
    f.fail(texts::check_settings, v.settings_path + f.text(texts::check_settings_unreadable),
           ExitFamily::none);
  } else if (settings.read_line(first_line) &&
             first_line.starts_with(texts::byte_order_mark.text)) {
    // An editor's mark before the first header hides that section from the run.
    f.fail(texts::check_settings, v.settings_path + f.text(texts::check_settings_marked),
           ExitFamily::none);
  } else {
    f.ok(texts::check_settings, v.settings_path + f.text(file_exists(sys, v.settings_path)
                                                             ? texts::check_settings_read
                                                             : texts::check_settings_missing));
  }
  settings.close();
  if (const std::optional<Fixed> refusal = argument_refusal(sys)) {
    f.fail(texts::check_arguments_word, *refusal);
    f.end();
  }
  std::string typed;
  for (Fixed argument : {texts::argument_1, texts::argument_2, texts::argument_3, texts::argument_4,
                         texts::argument_5}) {
    if (!typed.empty()) typed += ' ';
    typed += sys.str.expand(argument, false);
  }
  f.ok(texts::check_arguments_word, typed);
  if (const std::optional<Fixed> refusal = enter_and_judge_work_dir(sys)) {
    f.fail(texts::check_work_dir, *refusal);
    f.end();
  }
  f.ok(texts::check_work_dir, v.entered_work_dir);
  if (sys.edition.network) check_slots_and_locks(sys, f);
  check_archive(sys, f);
  check_packer(sys, f);
  f.end();
}

}  // namespace quelm
