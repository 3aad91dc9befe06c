// The settings file's readers.  Each opens the file in the home directory on its own,
// reads it to the end and closes it again; every setting keeps its default when the file,
// the section or the entry is missing.  A section runs from its header line to the first
// empty line.  In the screen-times and archivers sections every line is upper-cased and
// trimmed first (so a line of blanks ends them) and a key counts anywhere in the line; in
// the user-limits section the entry lines are taken as they stand.

#include "settings/settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/files.h"
#include "services/system.h"
#include "texts/settings.h"

namespace quelm {
namespace {

/// The key of each archive kind's archiver directory, by the kind's index.
constexpr std::array<Fixed, archive_kind_count> kArchiverDirKeys{
    texts::archiver_dir_1_key, texts::archiver_dir_2_key, texts::archiver_dir_3_key,
    texts::archiver_dir_4_key};

int16_t low_16_bits(int64_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu));
}

/// settings_path := home_dir + the settings file name.
void set_settings_path(System& sys) {
  sys.str.assign(sys.v.settings_path, sys.v.home_dir);
  sys.str.append(sys.v.settings_path, texts::settings_file_name);
}

/// settings_line := the next line, or the empty text at the end of the file.
void read_settings_line(System& sys, TextFile& file) {
  if (!file.read_line(sys.v.settings_line)) sys.v.settings_line.clear();
}

/// The next line, upper-cased and trimmed.
void read_folded_line(System& sys, TextFile& file) {
  read_settings_line(sys, file);
  sys.str.upper_case(sys.v.settings_line);
  sys.str.trim(sys.v.settings_line, sys.v.settings_line);
}

/// settings_value := the text of settings_line after its first separator; the whole line
/// when it holds none.
void take_value(System& sys) {
  Vars& v = sys.v;
  v.settings_line_length = low_16_bits(sys.str.length(v.settings_line));
  v.separator_position = low_16_bits(sys.str.position(texts::settings_separator, v.settings_line));
  sys.str.assign(v.settings_value, sys.str.cut(v.settings_line, v.separator_position + 1,
                                               v.settings_line_length - v.separator_position));
}

/// The value of the current entry line as a 16-bit number.
int16_t value_as_number(System& sys) {
  take_value(sys);
  sys.v.settings_number = low_16_bits(sys.str.to_number(sys.v.settings_value));
  return sys.v.settings_number;
}

/// The value of the current entry line as a text.
const std::string& value_as_text(System& sys) {
  take_value(sys);
  return sys.v.settings_value;
}

/// Reads the file to its end and hands every entry line of each section under `header` to
/// `entry`, upper-cased and trimmed in settings_line.  Nothing happens when the file does not
/// exist.
template <typename Entry>
void read_folded_sections(System& sys, Fixed header, Entry entry) {
  set_settings_path(sys);
  if (!file_exists(sys, sys.v.settings_path)) return;
  TextFile file;
  file.open(sys, sys.v.settings_path, "r");
  while (!file.end_of_file()) {
    read_folded_line(sys, file);
    if (!sys.str.equal(sys.v.settings_line, header)) continue;
    while (!sys.v.settings_line.empty()) {
      read_folded_line(sys, file);
      entry();
    }
  }
  file.close();
}

/// dir := the value of the current entry line as the directory it names: the line has been
/// expanded already, and the value is not expanded again where the directory is used.
void take_directory(System& sys, std::string& dir) {
  sys.str.assign(dir, sys.str.literal(value_as_text(sys)));
}

bool line_holds(System& sys, Fixed key) {
  return sys.str.contains(sys.v.settings_line, key);
}

}  // namespace

void read_screen_times(System& sys) {
  Vars& v = sys.v;
  v.opening_screen_seconds = 10;
  v.closing_screen_seconds = 10;
  read_folded_sections(sys, texts::screen_times_header, [&] {
    if (line_holds(sys, texts::opening_screen_key)) v.opening_screen_seconds = value_as_number(sys);
    if (line_holds(sys, texts::closing_screen_key)) v.closing_screen_seconds = value_as_number(sys);
  });
}

void read_archiver_settings(System& sys) {
  Vars& v = sys.v;
  sys.str.assign(v.use_archive_listing, texts::affirmative_word);
  v.per_file_allowance = 4096;
  for (std::string& dir : v.archiver_dir) dir.clear();
  v.repack_unchanged_setting.clear();
  sys.str.assign(v.run_log_setting, texts::affirmative_word);
  read_folded_sections(sys, texts::archivers_header, [&] {
    if (line_holds(sys, texts::use_archive_listing_key)) {
      sys.str.assign(v.use_archive_listing, value_as_text(sys));
    }
    if (line_holds(sys, texts::per_file_allowance_key)) v.per_file_allowance = value_as_number(sys);
    if (line_holds(sys, texts::archiver4_switch_key)) {
      sys.str.assign(v.archiver4_switch_setting, value_as_text(sys));
    }
    if (line_holds(sys, texts::repack_unchanged_key)) {
      sys.str.assign(v.repack_unchanged_setting, value_as_text(sys));
    }
    if (line_holds(sys, texts::run_log_key)) sys.str.assign(v.run_log_setting, value_as_text(sys));
    for (size_t kind = 0; kind < archive_kind_count; ++kind) {
      if (line_holds(sys, kArchiverDirKeys[kind])) take_directory(sys, v.archiver_dir[kind]);
    }
  });
  for (std::string& dir : v.archiver_dir) {
    if (dir.empty()) sys.str.assign(dir, v.home_dir);
  }
}

void read_exit_code_setting(System& sys) {
  Vars& v = sys.v;
  v.distinct_exit_codes_setting.clear();
  read_folded_sections(sys, texts::archivers_header, [&] {
    if (line_holds(sys, texts::distinct_exit_codes_key)) {
      sys.str.assign(v.distinct_exit_codes_setting, value_as_text(sys));
    }
  });
}

void read_user_limit(System& sys) {
  Vars& v = sys.v;
  set_settings_path(sys);
  if (file_exists(sys, v.settings_path)) {
    TextFile file;
    file.open(sys, v.settings_path, "r");
    while (!file.end_of_file()) {
      read_folded_line(sys, file);
      if (!sys.str.equal(v.settings_line, texts::user_limits_header)) continue;
      while (!v.settings_line.empty()) {
        // Entry lines are taken as they stand: a blank before the separator stays in the
        // key, and a line of blanks does not end the section.
        read_settings_line(sys, file);
        if (!sys.str.contains(v.settings_line, texts::settings_separator)) continue;
        take_value(sys);
        sys.str.assign(v.settings_key, sys.str.cut(v.settings_line, 1, v.separator_position - 1));
        sys.str.upper_case(v.settings_key);
        if (sys.str.equal(v.settings_key, v.program_name)) {
          sys.str.assign(v.user_limit_text, v.settings_value);
          v.last_user_slot = low_16_bits(sys.str.to_number(v.settings_value) - 1);
          file.close();
          return;
        }
      }
    }
    file.close();
  }
  v.last_user_slot = v.default_last_user_slot;
  sys.str.assign(v.user_limit_text, sys.str.from_number(v.default_last_user_slot + 1));
}

}  // namespace quelm
