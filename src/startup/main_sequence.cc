// The entry procedure and the start-up steps it calls in its own module: the output mode,
// the required program, the home directory, the command line and its checks, and the change
// into the work directory.  A usage or argument error shows its message and the help screen
// and ends the program; nothing is retried.

#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/paths.h"
#include "messages/messages.h"
#include "runcontrol/runcontrol.h"
#include "services/command_text.h"
#include "services/display.h"
#include "services/exit.h"
#include "services/files.h"
#include "services/system.h"
#include "settings/settings.h"
#include "startup/startup.h"
#include "survey/survey.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/runcontrol.h"
#include "texts/startup.h"

namespace quelm {
namespace {

/// The longest text put behind side_file_base (a lock, a padded slot, a command file's suffix)
/// and behind archive_base (a kind's suffix).
constexpr size_t kLongestSideSuffix = 4;
static_assert(texts::unpack_lock_text.text.size() <= kLongestSideSuffix &&
              texts::repack_lock_text.text.size() <= kLongestSideSuffix &&
              texts::joining_text.text.size() + 3 <= kLongestSideSuffix &&
              texts::after_commands_suffix.text.size() <= kLongestSideSuffix &&
              texts::suffix_3.text.size() <= kLongestSideSuffix);

/// The listing file: eight digits and its suffix.
constexpr size_t kLongestHomeFileName = 8 + texts::listing_suffix.text.size();

/// Message `key`, then the help screen in the variant the edition shows after errors.
void show_message_and_help(System& sys, Fixed key) {
  sys.str.assign(sys.v.message_key, key);
  show_message(sys);
  sys.str.assign(sys.v.help_variant, sys.edition.error_help_variant ? texts::error_variant_selector
                                                                    : texts::help_variant_selector);
  show_help(sys);
}

/// A usage or argument error: message, help, and the end of the program.
[[noreturn]] void stop_with_message(System& sys, Fixed key) {
  show_message_and_help(sys, key);
  end_program(0);
}

/// True when the work directory reached work_dir and work_path whole.  A path cut short
/// names another directory: its parent, or one that exists where the whole path does not.
bool work_dir_is_whole(System& sys) {
  const Vars& v = sys.v;
  return sys.str.expand(texts::argument_2, false).size() <= kMaxAssign &&
         v.work_dir.size() < kMaxExpansion &&
         v.work_path.size() == v.work_drive.size() + v.work_dir.size() &&
         sys.str.expand(v.work_path, true).size() < kMaxExpansion;
}

/// A work directory refused once the run is in it: the message and the help, then the end of
/// the run, which removes the markers the network edition has taken by then.
[[noreturn]] void refuse_work_dir(System& sys, Fixed key) {
  show_message_and_help(sys, key);
  end_run(sys);
}

/// True when the path, walked from the directory it starts in, never climbs above it: no ".."
/// outnumbers the names before it.  `from_start`: a drive or a leading mark leaves it too.
bool stays_inside(std::string_view path, bool from_start) {
  const DosPath split = split_dos_path(path);
  int depth = 0;
  if (from_start && (split.drive != 0 || split.absolute)) return false;
  for (const std::string& component : split.components) {
    if (component == "..") {
      if (--depth < 0) return false;
    } else if (component != ".") {
      ++depth;
    }
  }
  return true;
}

/// True when the archive's name and the program's stay where they belong.  The archive's name
/// is appended to the home directory for its side files and markers, and a relative one starts
/// in the work directory: neither may climb out.  The program is looked for inside the work
/// directory (in its directory of the archive, when it names one).  The archive's name must
/// fit whole, with the suffixes put behind it, or it would name another archive's files.
bool names_stay_inside(System& sys) {
  const Vars& v = sys.v;
  if (!stays_inside(v.archive_base, false)) return false;
  const size_t typed = sys.str.expand(texts::argument_3, false).size();
  if (typed > kMaxAssign || v.side_file_base.size() != v.home_dir.size() + v.archive_base.size() ||
      v.side_file_base.size() + kLongestSideSuffix > kMaxAppendResult ||
      v.archive_base.size() + kLongestSideSuffix > kMaxAppendResult) {
    return false;
  }
  // Its directory of the archive first, then the name from there.
  const std::string program =
      v.program_dir.empty()
          ? v.program_name
          : v.program_dir + sys.str.expand(texts::directory_mark, false) + v.program_name;
  return stays_inside(v.program_dir, true) && stays_inside(program, true);
}

bool argument_is_empty(System& sys, Fixed reference) {
  return sys.str.length(reference) == 0;
}

/// var := the argument, upper-cased.
void take_upper_case(System& sys, std::string& var, Fixed reference) {
  sys.str.assign(var, reference);
  sys.str.upper_case(var);
}

void set_own_name(System& sys) {
  Vars& v = sys.v;
  take_upper_case(sys, v.own_name, texts::argument_0);
  if (sys.str.contains(v.own_name, texts::own_name_pattern_1)) {
    sys.str.assign(v.own_name, texts::short_own_name_1);
  } else if (sys.str.contains(v.own_name, texts::own_name_pattern_2)) {
    sys.str.assign(v.own_name, texts::short_own_name_2);
  }
}

bool is_help_switch(System& sys) {
  for (Fixed help_switch : {texts::help_switch_1, texts::help_switch_2, texts::help_switch_3,
                            texts::long_help_switch}) {
    if (sys.str.equal(texts::argument_1, help_switch)) return true;
  }
  return false;
}

/// A fifth argument holding the directory mark has the form /DIRECTORY/NAME: its first
/// character is dropped, whatever it is, and the rest is split at the first mark.
void split_program_argument(System& sys) {
  Vars& v = sys.v;
  v.program_has_dir = 0;
  if (!sys.str.contains(v.program_name, texts::directory_mark)) return;
  v.program_has_dir = 1;
  v.program_name_length = static_cast<int16_t>(sys.str.length(v.program_name));
  sys.str.assign(v.program_name, sys.str.cut(v.program_name, 2, v.program_name_length));
  v.program_name_length = static_cast<int16_t>(sys.str.length(v.program_name));
  v.program_dir_end = static_cast<int16_t>(sys.str.position(texts::directory_mark, v.program_name));
  sys.str.assign(v.program_dir, sys.str.cut(v.program_name, 1, v.program_dir_end - 1));
  sys.str.assign(v.program_name, sys.str.cut(v.program_name, v.program_dir_end + 1,
                                             v.program_name_length - v.program_dir_end));
}

/// Arguments 6 to 13 keep their case; those beyond the ninth are reached by shifting.
void take_program_arguments(System& sys) {
  Vars& v = sys.v;
  sys.str.assign(v.program_arg_1, texts::argument_6);
  sys.str.assign(v.program_arg_2, texts::argument_7);
  sys.str.assign(v.program_arg_3, texts::argument_8);
  sys.str.assign(v.program_arg_4, texts::argument_9);
  for (std::string* argument :
       {&v.program_arg_5, &v.program_arg_6, &v.program_arg_7, &v.program_arg_8}) {
    sys.str.shift_arguments(1);
    sys.str.assign(*argument, texts::argument_9);
  }
  for (int shift = 0; shift < 4; ++shift) sys.str.shift_arguments(-1);
}

/// True when `identity` is one of the directories the path names (or none of them exists).
bool is_dir(System& sys, const DirIdentity& identity, std::string_view path) {
  const std::optional<DirIdentity> there = dir_identity(sys, path);
  return there && there->same_as(identity);
}

/// The message a work directory is refused with for what it is, judged by its identity so
/// that no spelling, link or bind mount gets past: the run packs all of it.  The root, the
/// shared scratch directory and every directory holding the home directory (its settings and
/// markers), the system's own directories, and any directory the kernel makes up.
std::optional<Fixed> work_dir_refusal(System& sys, const DirIdentity& dir) {
  if (is_dir(sys, dir, texts::directory_mark)) return texts::key_root_dir;
  if (is_dir(sys, dir, texts::reserved_dir_name)) return texts::key_reserved_work_dir;
  if (const std::optional<std::string> home = resolved_path(sys, sys.v.home_dir)) {
    for (std::string holder = *home; holder.size() > 1; holder.resize(holder.rfind('/'))) {
      if (is_dir(sys, dir, sys.str.literal(holder))) return texts::key_reserved_work_dir;
    }
  }
  if (dir.pseudo) return texts::key_system_work_dir;
  for (Fixed system_dir : texts::system_dirs) {
    if (is_dir(sys, dir, system_dir)) return texts::key_system_work_dir;
  }
  const std::string mark = sys.str.expand(texts::directory_mark, false);
  const std::string family = sys.str.expand(texts::system_dir_family, false);
  for (const DirEntry& entry : sys.host.storage->list_entries(mark)) {
    if (entry.name.starts_with(family) && is_dir(sys, dir, sys.str.literal(mark + entry.name))) {
      return texts::key_system_work_dir;
    }
  }
  return std::nullopt;
}

/// Into the directory the run entered first, by its resolved host path; true when that is
/// still the same directory (the same device and inode).
bool reenter_work_dir(System& sys) {
  const Vars& v = sys.v;
  select_drive(sys, v.work_drive);
  const bool changed = change_directory(sys, sys.str.literal(v.entered_work_dir));
  const std::optional<DirIdentity> now = current_dir_identity(sys);
  return changed && now && now->device == v.entered_work_dir_device &&
         now->inode == v.entered_work_dir_inode;
}

}  // namespace

void main_sequence(System& sys) {
  Vars& v = sys.v;
  // This host gives every program it starts its own memory, so there is nothing to release.
  refresh_display_state(sys);
  bios_output(sys);
  sys.str.assign(v.program_title, Fixed{sys.edition.program_title});
  sys.str.assign(v.maker_line, texts::maker_line);
  sys.str.assign(v.edition_label, Fixed{sys.edition.edition_label});
  if (sys.edition.network) {
    v.last_archive_slot = 1;
    v.default_last_user_slot = 0;
    v.slot_pad.clear();
  }
  // Asking for the version or a check needs neither the shell nor the home directory.
  if (sys.str.equal(texts::argument_1, texts::version_switch)) {
    sys.host.terminal->write_text(std::string(sys.edition.program_title) + "\n");
    end_program(0);
  }
  if (sys.str.equal(texts::argument_1, texts::check_switch)) check_without_run(sys);

  choose_output_mode(sys);
  check_required_program(sys);
  set_home_dir(sys);
  read_exit_code_setting(sys);
  read_command_line(sys);
  read_screen_times(sys);
  read_archiver_settings(sys);
  if (sys.edition.network) read_user_limit(sys);
  log_run_start(sys);
  show_opening_screen(sys);
  // A signal on the opening screen ends the run before anything is taken or changed.
  if (end_requested(sys)) end_run(sys);
  check_arguments(sys);
  if (sys.edition.network) {
    take_archive_slot(sys);
    note_slots(sys);
    take_user_slot(sys);
    note_slots(sys);
  }
  enter_work_dir(sys);
  // The guard comes after the directory has been judged: a directory that is refused for
  // what it is gets that message, whoever else is in it.
  if (sys.edition.network) {
    check_archive_locks(sys);
  } else {
    guard_work_dir(sys);
  }
  if (end_requested(sys)) end_run(sys);
  check_disk_space(sys);
  if (end_requested(sys)) end_run(sys);
  v.unpack_started_ns = sys.host.storage->now_ns();
  unpack_archive(sys);
  v.unpack_ended_ns = sys.host.storage->now_ns();
  choose_program_run(sys);
  end_program(0);
}

void choose_output_mode(System& sys) {
  sys.str.assign(sys.v.adapter_name, adapter_name(sys));
  if (sys.str.equal(sys.v.adapter_name, texts::direct_output_adapter_name)) direct_output(sys);
}

void check_required_program(System& sys) {
  sys.v.required_program_found = find_along_search_path(sys, texts::required_program) ? 1 : 0;
  if (sys.v.required_program_found == 0) {
    sys.str.assign(sys.v.message_key, texts::key_required_program);
    show_message(sys);
    end_program(0);
  }
}

void set_home_dir(System& sys) {
  if (settle_home_dir(sys)) return;
  sys.str.assign(sys.v.message_key, texts::key_home_dir_unusable);
  show_message(sys);
  end_program(0);
}

bool settle_home_dir(System& sys) {
  Vars& v = sys.v;
  const std::string value = sys.str.expand(texts::home_dir_text, false);
  if (value.empty()) {
    sys.str.assign(v.home_dir, texts::default_home_dir);
    return true;
  }
  // The directory the variable names, as it stands: in its own case, and kept so that no
  // later expansion of a path reads a `~` or a `%` in it.
  std::string home = value;
  const std::string mark = sys.str.expand(texts::directory_mark, false);
  if (!home.ends_with(mark)) home += mark;
  home = sys.str.literal(home);
  // The listing file and the archivers' default directories are named in command lines, and
  // the longest name the run puts there must still fit behind it.
  const size_t room = kMaxAppendResult - kLongestHomeFileName;
  if (value.size() >= kMaxExpansion || home.size() > room || !is_one_command_word(home)) {
    return false;
  }
  sys.str.assign(v.home_dir, home);
  return true;
}

void read_command_line(System& sys) {
  Vars& v = sys.v;
  if (argument_is_empty(sys, texts::argument_1)) {
    set_own_name(sys);
    stop_with_message(sys, texts::key_no_arguments);
  }
  if (sys.edition.network && argument_is_empty(sys, texts::argument_2)) {
    if (sys.str.equal(texts::argument_1, texts::status_switch)) show_marker_status(sys, false);
    if (sys.str.equal(texts::argument_1, texts::clear_stale_switch)) show_marker_status(sys, true);
  }
  if (is_help_switch(sys)) {
    sys.str.assign(v.help_variant, texts::help_variant_selector);
    show_help(sys);
    end_program(0);
  }
  set_own_name(sys);
  if (const std::optional<Fixed> missing = take_command_line(sys)) {
    stop_with_message(sys, *missing);
  }
}

std::optional<Fixed> take_command_line(System& sys) {
  Vars& v = sys.v;
  if (argument_is_empty(sys, texts::argument_1)) return texts::key_no_arguments;
  take_upper_case(sys, v.work_drive, texts::argument_1);
  if (argument_is_empty(sys, texts::argument_2)) return texts::key_missing_argument_2;
  take_upper_case(sys, v.work_dir, texts::argument_2);
  if (argument_is_empty(sys, texts::argument_3)) return texts::key_missing_argument_3;
  take_upper_case(sys, v.archive_base, texts::argument_3);
  sys.str.assign(v.archive_base_typed, texts::argument_3);
  if (argument_is_empty(sys, texts::argument_4)) return texts::key_missing_argument_4;
  take_upper_case(sys, v.archive_operations, texts::argument_4);
  if (argument_is_empty(sys, texts::argument_5)) return texts::key_missing_argument_5;
  take_upper_case(sys, v.program_name, texts::argument_5);
  split_program_argument(sys);
  take_program_arguments(sys);
  sys.str.assign(v.side_file_base, v.home_dir);
  sys.str.append(v.side_file_base, v.archive_base);
  return std::nullopt;
}

void check_arguments(System& sys) {
  if (const std::optional<Fixed> refusal = argument_refusal(sys)) stop_with_message(sys, *refusal);
}

std::optional<Fixed> argument_refusal(System& sys) {
  Vars& v = sys.v;
  sys.str.assign(v.work_path, v.work_drive);
  sys.str.append(v.work_path, v.work_dir);
  v.work_path_found = work_dir_is_whole(sys) && path_exists(sys, v.work_path) ? 1 : 0;
  if (v.work_path_found == 0) return texts::key_no_work_dir;
  if (sys.str.equal(v.work_dir, texts::directory_mark)) return texts::key_root_dir;
  if (sys.str.equal(v.work_dir, texts::reserved_dir_name)) return texts::key_reserved_work_dir;
  bool accepted = false;
  for (Fixed code : {texts::kind_code_1, texts::kind_code_2, texts::extra_accepted_code,
                     texts::kind_code_3, texts::kind_code_4}) {
    if (sys.str.contains(v.archive_operations, code)) {
      accepted = true;
      break;
    }
  }
  if (!accepted) return texts::key_bad_operations;
  if (!names_stay_inside(sys)) return texts::key_name_outside;
  // The program's own name and the five fixed arguments, then at most eight for the program:
  // a run given more would unpack, run the command files and pack, and never start it.
  if (argument_count(sys) > kMostArguments) return texts::key_too_many_arguments;
  return std::nullopt;
}

void enter_work_dir(System& sys) {
  Vars& v = sys.v;
  // The command files and the program may have moved things meanwhile: packing another
  // directory would move its files into the archive.
  if (!v.entered_work_dir.empty()) {
    // One that took its place is not the directory the archive was unpacked into.
    if (!return_to_work_dir(sys)) end_run(sys);
    return;
  }
  if (const std::optional<Fixed> refusal = enter_and_judge_work_dir(sys)) {
    refuse_work_dir(sys, *refusal);
  }
}

std::optional<Fixed> enter_and_judge_work_dir(System& sys) {
  Vars& v = sys.v;
  select_drive(sys, v.work_drive);
  const bool changed = change_directory(sys, v.work_dir);
  const std::optional<std::string> dir = resolved_current_dir(sys);
  const std::optional<DirIdentity> identity = current_dir_identity(sys);
  if (!changed || !dir || !identity) return texts::key_no_work_dir;
  if (const std::optional<Fixed> refusal = work_dir_refusal(sys, *identity)) return refusal;
  v.entered_work_dir = *dir;
  v.entered_work_dir_device = identity->device;
  v.entered_work_dir_inode = identity->inode;
  return std::nullopt;
}

bool return_to_work_dir(System& sys) {
  if (reenter_work_dir(sys)) return true;
  // The archive as the user knows it, as every stopped packing names it.
  report_failure(sys, {FailureStep::packing, last_component(sys.v.archive_base_typed),
                       sys.str.expand(texts::work_dir_gone_detail, false),
                       sys.str.expand(texts::work_dir_gone_state, false),
                       sys.str.expand(texts::work_dir_gone_advice, false)});
  return false;
}

}  // namespace quelm
