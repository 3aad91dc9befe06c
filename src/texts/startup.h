#pragma once
// Fixed texts of the start-up: the command line, its checks and the editions' titles.

#include <array>

#include "texts/fixed.h"
#include "texts/services.h"

namespace quelm::texts {

inline constexpr Fixed directory_mark{"/"};

// Archive kinds, tested in the order 1 to 4; the extra accepted code names no kind.
inline constexpr Fixed kind_code_1{"ARJ"};
inline constexpr Fixed kind_code_2{"7ZP"};
inline constexpr Fixed kind_code_3{"TGZ"};
inline constexpr Fixed kind_code_4{"ZIP"};
inline constexpr Fixed extra_accepted_code{"NONE"};

// The help screen's two text variants.
inline constexpr Fixed error_variant_selector{"ERRORHELP"};
inline constexpr Fixed help_variant_selector{"HELPPAGE"};

/// Shown by the opening and closing screens under the banner.
inline constexpr Fixed maker_line{"Made by the QUELM developers. Free to use and share."};

/// The adapter on which text is written straight into the screen grid (one text with the
/// display services' own).
inline constexpr Fixed direct_output_adapter_name = direct_output_adapter;

/// Must be found along PATH: it runs the command lines and the command files.
inline constexpr Fixed required_program{"sh"};

/// Names an environment variable, so that an installation can put its home anywhere.
inline constexpr Fixed home_dir_text{"%QUELM_HOME%"};
/// Used as it stands when the variable above is not set or empty.
inline constexpr Fixed default_home_dir{"/var/lib/quelm/"};

// References to the command-line arguments 0 to 9.
inline constexpr Fixed argument_0{"%0"};
inline constexpr Fixed argument_1{"%1"};
inline constexpr Fixed argument_2{"%2"};
inline constexpr Fixed argument_3{"%3"};
inline constexpr Fixed argument_4{"%4"};
inline constexpr Fixed argument_5{"%5"};
inline constexpr Fixed argument_6{"%6"};
inline constexpr Fixed argument_7{"%7"};
inline constexpr Fixed argument_8{"%8"};
inline constexpr Fixed argument_9{"%9"};

// A first argument equal to one of these shows the help screen.
inline constexpr Fixed help_switch_1{"-h"};
inline constexpr Fixed help_switch_2{"-?"};
inline constexpr Fixed help_switch_3{"/?"};
/// Tested after the three switches.
inline constexpr Fixed long_help_switch{"--help"};
/// A first argument equal to this prints the edition's title on standard output, and nothing
/// else shows.
inline constexpr Fixed version_switch{"--version"};

/// A first argument equal to this judges what a run with the arguments after it would find
/// before it unpacks, one line a finding on standard output, and changes nothing.
inline constexpr Fixed check_switch{"--check"};
// A finding's line: the verdict, what it is about and what was found.
inline constexpr Fixed check_ok{"ok   "};
inline constexpr Fixed check_fail{"FAIL "};
inline constexpr Fixed check_shell{"shell "};
inline constexpr Fixed check_home{"home "};
inline constexpr Fixed check_arguments_word{"arguments "};
inline constexpr Fixed check_settings{"settings "};
inline constexpr Fixed check_work_dir{"workdir "};
inline constexpr Fixed check_slots{"slots "};
inline constexpr Fixed check_locks{"locks "};
inline constexpr Fixed check_archive{"archive "};
inline constexpr Fixed check_unpacker{"unpacker "};
inline constexpr Fixed check_packer{"packer "};
inline constexpr Fixed check_space{"space "};
inline constexpr Fixed check_program{"program "};
// What was found.
inline constexpr Fixed check_along_path{" along PATH"};
inline constexpr Fixed check_settings_read{" read"};
inline constexpr Fixed check_settings_missing{" not there: the defaults hold"};
/// UTF-8's byte-order mark, which some editors write at the start of a text file.
inline constexpr Fixed byte_order_mark{"\xef\xbb\xbf"};
inline constexpr Fixed check_settings_marked{
    " starts with a byte-order mark, which hides its first section from the run; save it "
    "without one"};
inline constexpr Fixed check_settings_unreadable{
    " cannot be read by this user: the run takes the defaults; let the user read it"};
inline constexpr Fixed check_in_use_slot{"in-use "};
inline constexpr Fixed check_user_slot{", user "};
inline constexpr Fixed check_user_limit{" of "};
inline constexpr Fixed check_slots_free{" free"};
inline constexpr Fixed check_no_lock{"none held"};
inline constexpr Fixed check_open{" ("};
inline constexpr Fixed check_list_mark{", "};
inline constexpr Fixed check_entries{" entries, "};
inline constexpr Fixed check_bytes{" bytes)"};
inline constexpr Fixed check_no_archive{
    "none under this name: the files are in the work directory"};
inline constexpr Fixed check_nothing_to_unpack{"nothing to unpack"};
inline constexpr Fixed check_needed{" bytes needed, "};
inline constexpr Fixed check_free{" free"};
inline constexpr Fixed check_free_unknown{"the file system does not say"};
inline constexpr Fixed check_in_archive{" in the archive"};
inline constexpr Fixed check_in_work_dir{" in the work directory"};
inline constexpr Fixed check_unlisted{"the archive's listing could not be read"};
inline constexpr Fixed check_cannot_unpack{" cannot be unpacked: "};
/// The no-program-file message's words where no archive holds the program and none is there.
inline constexpr Fixed check_no_archive_no_program{
    "no archive of any kind under this name, and the program is not in the work directory"};
/// The name of the check's own directory in the host's temporary directory, where it lists
/// the archive: a run's listings go to the home directory, which the check leaves alone.
inline constexpr Fixed check_scratch_prefix{"quelm-check-"};
inline constexpr Fixed check_temp_dir_variable{"TMPDIR"};
inline constexpr Fixed check_default_temp_dir{"/tmp"};

// When the upper-cased own path contains a pattern, the short name is shown instead: the
// command as a user types it.
inline constexpr Fixed own_name_pattern_1{"QUELM-SU"};
inline constexpr Fixed own_name_pattern_2{"QUELM-NET"};
inline constexpr Fixed short_own_name_1{"quelm-su"};
inline constexpr Fixed short_own_name_2{"quelm-net"};

/// A work directory the run must never pack and rebuild: the shared scratch directory.
inline constexpr Fixed reserved_dir_name{"/TMP"};

/// Directories of the system that a run never packs: these themselves, not those below them.
inline constexpr std::array<Fixed, 10> system_dirs{{{"/etc"},
                                                    {"/usr"},
                                                    {"/bin"},
                                                    {"/sbin"},
                                                    {"/boot"},
                                                    {"/dev"},
                                                    {"/proc"},
                                                    {"/sys"},
                                                    {"/run"},
                                                    {"/var"}}};
/// Every directory of the root whose name starts with this is a system directory too (/lib,
/// /lib64, /libx32, ...).
inline constexpr Fixed system_dir_family{"lib"};

static_assert(directory_mark.text.size() == 1 && maker_line.text.size() == 52);
static_assert(kind_code_1.text.size() == 3 && kind_code_2.text.size() == 3);
static_assert(kind_code_3.text.size() == 3 && kind_code_4.text.size() == 3);
static_assert(extra_accepted_code.text.size() == 4);
static_assert(error_variant_selector.text.size() == 9 && help_variant_selector.text.size() == 8);
static_assert(direct_output_adapter_name.text.size() == 3 && required_program.text.size() <= 11);
static_assert(help_switch_1.text.size() == 2 && help_switch_2.text.size() == 2);
static_assert(help_switch_3.text.size() == 2);
static_assert(own_name_pattern_1.text.size() == 8 && own_name_pattern_2.text.size() == 9);
static_assert(reserved_dir_name.text.size() <= 5);

}  // namespace quelm::texts
