#pragma once
// The program's one table of variables.  Every procedure reads and writes these members;
// there are no arguments between procedures.  String variables hold at most 128 characters
// (the string operations enforce the cuts); numbers the procedures treat as 16-bit are int16_t
// and wrap as such; byte counts are 64-bit on this host.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/storage.h"

namespace quelm {

/// How many archive kinds there are: the rows of archive/kinds.cc's table.
inline constexpr size_t archive_kind_count = 4;

struct Vars {
  // Titles and display.
  std::string program_title;
  std::string maker_line;
  std::string edition_label;
  std::string adapter_name;

  // Command line.
  std::string own_name;
  std::string work_drive;
  std::string work_dir;
  std::string archive_base;
  /// Argument 3 as the user typed it: the spelling of an archive created anew.
  std::string archive_base_typed;
  std::string archive_operations;
  std::string program_name;
  std::string program_dir;
  int16_t program_has_dir = 0;
  std::string program_arg_1, program_arg_2, program_arg_3, program_arg_4;
  std::string program_arg_5, program_arg_6, program_arg_7, program_arg_8;
  std::string home_dir;
  std::string side_file_base;
  std::string help_variant;
  std::string work_path;
  int16_t work_path_found = 0;
  /// Host path of the work directory as the run first entered it, every symbolic link, "."
  /// and ".." resolved; every later entry must reach the same directory.
  std::string entered_work_dir;
  /// The file system's identity of that directory (device and inode), which every later entry
  /// must find again however the directory is reached.
  uint64_t entered_work_dir_device = 0;
  uint64_t entered_work_dir_inode = 0;
  int16_t required_program_found = 0;
  int16_t program_name_length = 0;
  int16_t program_dir_end = 0;

  // User slots and locks (network edition).
  int16_t last_archive_slot = 0;
  int16_t default_last_user_slot = 0;
  std::string slot_pad;
  int16_t archive_slot = 0;
  std::string archive_slot_text;
  int16_t archive_slot_digits = 0;
  std::string in_use_marker_name;
  int16_t user_slot = 0;
  std::string user_slot_text;
  int16_t user_slot_digits = 0;
  std::string user_marker_name;

  // Settings.
  int16_t opening_screen_seconds = 10;
  int16_t closing_screen_seconds = 10;
  std::string use_archive_listing;
  int16_t per_file_allowance = 4096;
  /// Each archive kind's archiver directory, by the kind's index (archive/kinds.h).
  std::array<std::string, archive_kind_count> archiver_dir;
  std::string archiver4_switch_setting;
  /// The affirmative word: the archive is packed anew even when nothing changed.
  std::string repack_unchanged_setting;
  std::string user_limit_text;
  int16_t last_user_slot = 0;
  std::string settings_path;
  std::string settings_line;
  std::string settings_key;
  std::string settings_value;
  int16_t settings_line_length = 0;
  int16_t separator_position = 0;
  int16_t settings_number = 0;

  // Messages.
  std::string message_key;
  std::string message_line_1, message_line_2, message_line_3, message_line_4;
  std::string message_line_5, message_line_6, message_line_7, message_line_8;
  std::string message_command_flag;
  /// The reason a stopped step gave, laid out for the run-stopped message: the headline, then
  /// two lines each for what failed, where things are now and what to do.
  std::string failure_headline;
  std::string failure_detail_1, failure_detail_2;
  std::string failure_state_1, failure_state_2;
  std::string failure_advice_1, failure_advice_2;
  /// The exit code of the cause the run stopped for (its ExitFamily); 0 while nothing stopped it.
  int16_t stop_code = 0;
  /// The affirmative word: the run ends with stop_code instead of 0.
  std::string distinct_exit_codes_setting;
  std::string command_line_raw;
  std::string command_line_trimmed;

  // Opening and closing screens.
  std::string free_memory_text;
  std::string free_environment_text;
  int16_t xms_present = 0, ems_present = 0, vcpi_present = 0, dpmi_present = 0;
  int16_t desqview_present = 0, windows_present = 0, qemm_present = 0, max386_present = 0;
  int16_t microsoft_emm_present = 0;
  std::string xms_free_text, ems_free_text;
  std::string xms_version_text, ems_version_text, vcpi_version_text, dpmi_version_text;
  std::string desqview_version_text, windows_version_text, qemm_version_text, max386_version_text;
  int16_t countdown_seconds = 0;
  int16_t countdown_step = 0;
  int16_t countdown_remaining = 0;
  std::string countdown_text;

  // Disk space check.
  int64_t time_number = 0;
  int64_t free_memory_bytes = 0;
  int64_t temp_name_number = 0;
  std::string temp_name_text;
  std::string temp_name_digits;
  std::string listing_file;
  std::string listing_line;
  std::string count_field;
  std::string size_field;
  int64_t listed_file_count = 0;
  int64_t listing_space_needed = 0;
  int64_t archive_bytes = 0;
  int64_t space_needed = 0;
  int64_t disk_free_bytes = 0;
  std::string space_needed_text;
  std::string space_free_text;
  /// Where the space listing was kept for the unpacking's proof (the host path; empty: it was
  /// not), and the archive as it was before it was listed.
  std::string space_listing_kept;
  EntryStat space_listing_archive{};

  // Unpacking.
  /// The switches each kind's unpacker gets from the settings, by the kind's index.
  std::array<std::string, archive_kind_count> unpack_switches;

  // Program run.
  std::string before_commands_file;
  std::string after_commands_file;
  std::string command_file_line;

  // Run log.
  /// The affirmative word (the default): the run's start and end go to the system log.
  std::string run_log_setting;
  /// The start line was written, so the end gets one too.
  bool run_logged = false;
  /// The names of the markers this run took, for the end line (the markers' own names are
  /// forgotten when they go).
  std::string logged_archive_slot;
  std::string logged_user_slot;
  /// When unpacking began and ended, the program (with its command files) began and ended, and
  /// packing ended, on the storage clock; 0 while the run has not come there.  Packing begins
  /// where the program ends.
  int64_t unpack_started_ns = 0;
  int64_t unpack_ended_ns = 0;
  int64_t program_started_ns = 0;
  int64_t program_ended_ns = 0;
  int64_t packing_ended_ns = 0;
  /// The number of the last message shown, counted from 1 in the message table; 0: none.
  int16_t shown_message_number = 0;
  /// The reason of a stopped step, as written on standard error after the program's name.
  std::string failure_reason;

  // Exit code of the last program run.
  int16_t errorlevel = 0;
};

}  // namespace quelm
