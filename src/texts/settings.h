#pragma once
// Fixed texts of the settings file.  The readers compare with the upper-cased line, so the
// headers and keys are written in capitals.

#include "texts/fixed.h"

namespace quelm::texts {

/// The yes-value of text settings and flags.
inline constexpr Fixed affirmative_word{"YES"};

/// In the home directory.
inline constexpr Fixed settings_file_name{"quelm.rc"};
inline constexpr Fixed settings_separator{"="};

inline constexpr Fixed screen_times_header{"[SCREEN]"};
inline constexpr Fixed opening_screen_key{"OPENING_TIME"};  // S1
inline constexpr Fixed closing_screen_key{"CLOSING_TIME"};  // S2

inline constexpr Fixed archivers_header{"[ARCHIVE]"};
inline constexpr Fixed use_archive_listing_key{"USE_ARCHIVE_LISTING_FOR_SIZE"};  // A1
inline constexpr Fixed archiver_dir_1_key{"DIR1"};                               // A2
inline constexpr Fixed per_file_allowance_key{"BYTES_A_FILE"};                   // A3
inline constexpr Fixed archiver_dir_2_key{"DIR2"};                               // A4
inline constexpr Fixed archiver4_switch_key{"ZIP_UNPACK_SWITCH"};                // A5
inline constexpr Fixed archiver_dir_3_key{"DIR3"};                               // A6
inline constexpr Fixed archiver_dir_4_key{"DIR4"};                               // A7
/// YES packs the archive anew after every run; otherwise a run that changed nothing puts the
/// unpacked archive back as it was.
inline constexpr Fixed repack_unchanged_key{"REPACK_UNCHANGED"};

/// YES ends a run that stopped with the exit code of its cause's family instead of 0.
inline constexpr Fixed distinct_exit_codes_key{"DISTINCT_EXIT_CODES"};

/// YES (the default) writes a line to the system log when a run starts and when it ends;
/// any other value writes none.
inline constexpr Fixed run_log_key{"RUN_LOG"};

inline constexpr Fixed user_limits_header{"[USERS PER PROGRAM AT ONCE]"};

static_assert(affirmative_word.text.size() == 3 && settings_file_name.text.size() == 8);
static_assert(settings_separator.text.size() == 1);
static_assert(screen_times_header.text.size() == 8 && archivers_header.text.size() == 9);
static_assert(user_limits_header.text.size() == 27);
static_assert(opening_screen_key.text.size() == 12 && closing_screen_key.text.size() == 12);
static_assert(use_archive_listing_key.text.size() == 28 && archiver_dir_1_key.text.size() == 4);
static_assert(per_file_allowance_key.text.size() == 12 && archiver_dir_2_key.text.size() == 4);
static_assert(archiver4_switch_key.text.size() == 17 && archiver_dir_3_key.text.size() == 4);
static_assert(archiver_dir_4_key.text.size() == 4);

}  // namespace quelm::texts
