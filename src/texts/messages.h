#pragma once
// Fixed texts of the message screen and of the screens that share its pieces.
// Every message line is written centred on its row; a line keeps exactly the length its
// message gives it, so the screens line up the same way in every message.

#include <array>

#include "texts/fixed.h"

namespace quelm::texts {

// The keys of the 27 messages, in the order they are looked up.
inline constexpr Fixed key_tar_missing{"TAR_MISSING"};                    // 1
inline constexpr Fixed key_reserved_work_dir{"RESERVED_WORKDIR"};         // 2
inline constexpr Fixed key_root_dir{"ROOTDIR"};                           // 3
inline constexpr Fixed key_no_program_file{"NO_PROGRAMFILE"};             // 4
inline constexpr Fixed key_unzip_missing{"UNZIP_NOT_FOUND"};              // 5
inline constexpr Fixed key_zip_missing{"ZIP_NOT_FOUND"};                  // 6
inline constexpr Fixed key_no_work_dir{"NO_WDIR"};                        // 7
inline constexpr Fixed key_no_archive_slot{"NO_ARCHV_SLOT"};              // 8
inline constexpr Fixed key_missing_argument_4{"MISSING_4"};               // 9
inline constexpr Fixed key_missing_argument_3{"MISSING_3"};               // 10
inline constexpr Fixed key_disk_space{"DISK_SPACE_INSUFFICIENT"};         // 11
inline constexpr Fixed key_user_limit{"USER_LIMIT_TAKEN"};                // 12
inline constexpr Fixed key_missing_argument_5{"MISSING_ARG_5"};           // 13
inline constexpr Fixed key_no_arguments{"ARGS_EMPTY"};                    // 14
inline constexpr Fixed key_missing_argument_2{"NO_WORKDIR_ARG"};          // 15
inline constexpr Fixed key_required_program{"REQUIRED_PROGRAM_MISSING"};  // 16
inline constexpr Fixed key_bad_operations{"BAD_ARCHIVE_OP"};              // 17
inline constexpr Fixed key_7z_missing{"P7Z_MISSING"};                     // 18
inline constexpr Fixed key_unpack_locked{"ARCHIVE_UNPACK_LOCKED"};        // 19
inline constexpr Fixed key_repack_locked{"ARCHIVE_PACK_LOCKED"};          // 20
inline constexpr Fixed key_arj_missing{"ARJ_MISSING"};                    // 21
inline constexpr Fixed key_work_dir_in_use{"WORKDIR_IN_USE"};             // 22
inline constexpr Fixed key_home_dir_unusable{"HOME_DIR_UNUSABLE"};        // 23
inline constexpr Fixed key_run_stopped{"RUN_STOPPED"};                    // 24
inline constexpr Fixed key_system_work_dir{"SYSTEM_WORKDIR"};             // 25
inline constexpr Fixed key_name_outside{"NAME_OUTSIDE"};                  // 26
inline constexpr Fixed key_too_many_arguments{"TOO_MANY_ARGS"};           // 27

// Pieces shared by every full screen.
inline constexpr Fixed background_fill{"\xB0   "};  // light shade
inline constexpr Fixed line_end{"\r\n"};
inline constexpr Fixed command_separator{" "};
inline constexpr Fixed no_flag{"NO"};
/// Written black on white at the cursor's bar, columns 26 to 55 of row 21.
inline constexpr Fixed prompt{" Press any key to continue... "};
/// Written raw after the prompt's line end: a carriage return, so that the cursor rests at
/// the start of row 22 and no cell of the backdrop is painted over.
inline constexpr Fixed closing_text{"\r"};
inline constexpr Fixed command_box_heading{"Your command line, as it was given:"};

// Lines that several messages share.
inline constexpr Fixed shared_check_archiver_dirs{
    "Check the archiver directories in the settings file."};  // A
inline constexpr Fixed shared_choose_other_dir{
    "Please choose another work directory and retry."};  // B
inline constexpr Fixed shared_fifth_argument{
    "The fifth argument names the program to run, as"};                                        // C
inline constexpr Fixed shared_program_forms{"NAME, or /DIRECTORY/NAME, inside the archive."};  // D
inline constexpr Fixed shared_help_follows{"The help follows."};                               // E
inline constexpr Fixed shared_see_help{"See the help page."};                                  // F
inline constexpr Fixed shared_try_later{"Please try again later."};                            // G
inline constexpr Fixed shared_help_shows{"The help below shows what to give."};                // H
inline constexpr Fixed shared_nothing_changed{
    "Nothing has been unpacked or changed; the run ends here."};  // I

// 1: the kind-3 archiver is missing.
inline constexpr Fixed tar_missing_2{"The archiver tar for .tgz archives could not be found."};
inline constexpr Fixed tar_missing_4{"tar and gzip must be in the directory named by DIR3."};

// 2: the work directory is the reserved one.
inline constexpr Fixed reserved_work_dir_2{"The work dir is /tmp, or holds QUELM's home."};
inline constexpr Fixed reserved_work_dir_4{"The run would pack and rebuild all of it."};

// 3: the work directory is the root directory.
inline constexpr Fixed root_dir_2{"The work directory given is the root."};
inline constexpr Fixed root_dir_4{"The run packs its whole work directory, so"};
inline constexpr Fixed root_dir_5{"the root directory must not be used as one."};

// 4: no program file was found after unpacking.
inline constexpr Fixed no_program_file_2{"The archive has no program of that name in it."};

// 5: the kind-4 unpacking archiver is missing.
inline constexpr Fixed unzip_missing_2{
    "The unpacker unzip, for .zip archives, could not be found."};
inline constexpr Fixed unzip_missing_4{"unzip must be in the directory named there by DIR4, too."};

// 6: the kind-4 packing program is missing.
inline constexpr Fixed zip_missing_2{"The archiver zip, for .zip archives, could not be found."};
inline constexpr Fixed zip_missing_4{"zip must be in the directory named there by DIR4, too."};

// 7: the work directory does not exist.
inline constexpr Fixed no_work_dir_2{"The work directory you gave does not exist."};
inline constexpr Fixed no_work_dir_4{"Please create it or give a directory that exists"};
inline constexpr Fixed no_work_dir_5{"as the second argument, right after the work drive."};

// 8: both in-use slots of the archive are taken.
inline constexpr Fixed no_archive_slot_2{"Two runs already hold this archive."};

// 9: the fourth argument is missing.
inline constexpr Fixed missing_argument_4_2{"The fourth argument, the kind, is missing."};
inline constexpr Fixed missing_argument_4_4{
    "It names the archive kind: ARJ, 7ZP, TGZ, ZIP or NONE,"};
inline constexpr Fixed missing_argument_4_5{
    "and for some kinds the packing method as well (see below)."};
inline constexpr Fixed missing_argument_4_7{"Help follows."};

// 10: the third argument is missing.
inline constexpr Fixed missing_argument_3_2{"The third argument, the archive's name, is missing."};
inline constexpr Fixed missing_argument_3_4{
    "It is the path and the name of the archive, without .arj,"};
inline constexpr Fixed missing_argument_3_5{
    ".7z, .tgz or .zip; relative paths start in the work dir."};
inline constexpr Fixed missing_argument_3_7{"Now see the help."};

// 11: not enough disk space; lines 4 and 6 quote the two amounts.
inline constexpr Fixed disk_space_1{"There is not enough free space on the drive."};
inline constexpr Fixed disk_space_2{"The archive cannot be unpacked there."};
inline constexpr Fixed disk_space_4{"Space needed to unpack it, in bytes: "};
inline constexpr Fixed disk_space_5{"That is its size, plus room for every file."};
inline constexpr Fixed disk_space_6_before{"The drive has only  "};
inline constexpr Fixed disk_space_6_after{" bytes available."};
inline constexpr Fixed disk_space_7{"Please make room on that drive and try it again."};

// 12: the user limit of the program is reached; lines 2 and 4 quote the program's name.
inline constexpr Fixed user_limit_2_after{
    " is already in use by as many users as its limit allows."};
inline constexpr Fixed user_limit_4_before{"Up to "};
inline constexpr Fixed user_limit_4_middle{" users may start "};
inline constexpr Fixed user_limit_4_after{" at the same time."};
inline constexpr Fixed user_limit_7{"Please try again when one of them has finished it."};

// 13: the fifth argument is missing.
inline constexpr Fixed missing_argument_5_2{"The name of the program is missing."};

// 14: no argument at all.
inline constexpr Fixed no_arguments_2{"QUELM was called without any argument."};
inline constexpr Fixed no_arguments_4{"It needs five of them, at the least."};
inline constexpr Fixed no_arguments_7{"Press a key."};

// 15: the second argument is missing.
inline constexpr Fixed missing_argument_2_2{"The second argument (work dir) is missing."};
inline constexpr Fixed missing_argument_2_4{"It names the directory to unpack into, too."};

// 16: the command interpreter is not found along PATH.
inline constexpr Fixed required_program_2{"The shell sh cannot be found along the PATH."};
inline constexpr Fixed required_program_4{"QUELM runs each archive's command files through it."};
inline constexpr Fixed required_program_5{"Please check the PATH environment variable first."};
inline constexpr Fixed required_program_6{
    "It must name a directory that holds sh, such as /usr/bin."};

// 17: the fourth argument holds no accepted code.
inline constexpr Fixed bad_operations_2{"The fourth argument names no archive kind at all."};
inline constexpr Fixed bad_operations_4{
    "It must hold ARJ, 7ZP, TGZ or ZIP, or NONE to pack nothing"};
inline constexpr Fixed bad_operations_6{"The kind's code may carry a packing method around it."};

// 18: the kind-2 archiver is missing.
inline constexpr Fixed p7z_missing_2{"The archiver 7z, for .7z archives, could not be found."};
inline constexpr Fixed p7z_missing_4{"7z must be in the directory that the DIR2 key names."};

// 19 and 20: another run holds the archive.
inline constexpr Fixed unpack_locked_2{"Some other run is unpacking this archive now."};
inline constexpr Fixed repack_locked_2{"Some other run is packing this archive now."};

// 21: the kind-1 archiver is missing.
inline constexpr Fixed arj_missing_2{"The archiver arj for .arj archives could not be found."};
inline constexpr Fixed arj_missing_4{"arj must be in the directory named by DIR1, as well."};

// 22: another single-user run holds the work directory.
inline constexpr Fixed work_dir_in_use_2{"Another run is using this work directory now."};
inline constexpr Fixed work_dir_in_use_4{"Nothing has been changed."};
// 23: the home directory cannot be named in a command line, or does not fit.
inline constexpr Fixed home_dir_unusable_2{
    "The home directory that QUELM_HOME names cannot be used."};
inline constexpr Fixed home_dir_unusable_4{
    "Command lines name files in it, so it may hold no blank,"};
inline constexpr Fixed home_dir_unusable_5{
    "tab or redirection sign, and be 116 characters at most."};

// 24: a step stopped the run; its lines carry the reason the step gave (failure_*).
/// What each step (FailureStep, in its order) is called in the reason's headline.
inline constexpr std::array<Fixed, 3> failure_step_words{
    {{"measuring"}, {"unpacking"}, {"packing"}}};
inline constexpr Fixed failure_stopped{" stopped"};
/// Ends the headline on the screen.
inline constexpr Fixed failure_headline_end{"."};
/// Between the headline and the reason on standard error, and between the reason's parts.
inline constexpr Fixed failure_reason_start{": "};
inline constexpr Fixed failure_part_separator{" "};
/// Ends a reason's line cut short on the screen (standard error has it whole).
inline constexpr Fixed failure_cut_mark{"..."};

// The reason given when packing finds the work directory gone.
inline constexpr Fixed work_dir_gone_detail{
    "The work directory is no longer the directory the archive was unpacked into."};
inline constexpr Fixed work_dir_gone_state{
    "Nothing was packed: the unpacked files stay where they are, the archive is not rebuilt."};
inline constexpr Fixed work_dir_gone_advice{
    "Put the work directory back where it was, then run the same command again."};

// 25: the work directory is a system directory or on a pseudo file system.
inline constexpr Fixed system_work_dir_2{"The work directory is a system directory, or lies"};
inline constexpr Fixed system_work_dir_4{"on a file system of the kernel (/proc, /sys, /dev)."};
inline constexpr Fixed system_work_dir_5{"The run would pack all of it and rebuild it."};

// 26: the archive's or the program's name leaves its directory, or is too long.
inline constexpr Fixed name_outside_2{"The archive's or the program's name cannot be used."};
inline constexpr Fixed name_outside_4{"It climbs out of its directory with .. (the archive"};
inline constexpr Fixed name_outside_5{"out of the work directory or its side files out of"};
inline constexpr Fixed name_outside_6{"QUELM's home, the program out of the archive's files)."};
inline constexpr Fixed name_outside_7{"Or a part of it is longer than a file name may be."};

// 27: more than eight arguments follow the program's name.
inline constexpr Fixed too_many_arguments_2{"The program can be given at most eight arguments."};
inline constexpr Fixed too_many_arguments_4{"More words follow its name on the command line."};

// The one-line notices above an archiver's own output.
inline constexpr Fixed repack_notice{"Packing the work directory into the archive.."};
inline constexpr Fixed unpack_notice{"Unpacking the archive into the work directory.."};

static_assert(background_fill.text.size() == 4 && line_end.text.size() == 2);
static_assert(command_separator.text.size() == 1 && no_flag.text.size() == 2);
static_assert(prompt.text.size() == 30 && closing_text.text.size() == 1);
static_assert(command_box_heading.text.size() == 35);
static_assert(shared_check_archiver_dirs.text.size() == 52);
static_assert(shared_choose_other_dir.text.size() == 47);
static_assert(shared_fifth_argument.text.size() == 47);
static_assert(shared_program_forms.text.size() == 45);
static_assert(shared_help_follows.text.size() == 17);
static_assert(shared_see_help.text.size() == 18);
static_assert(shared_try_later.text.size() == 23);
static_assert(shared_help_shows.text.size() == 34);
static_assert(tar_missing_2.text.size() == 54 && tar_missing_4.text.size() == 52);
static_assert(reserved_work_dir_2.text.size() == 44 && reserved_work_dir_4.text.size() == 41);
static_assert(root_dir_2.text.size() == 37 && root_dir_4.text.size() == 42);
static_assert(root_dir_5.text.size() == 43);
static_assert(no_program_file_2.text.size() == 46);
static_assert(unzip_missing_2.text.size() == 58 && unzip_missing_4.text.size() == 56);
static_assert(zip_missing_2.text.size() == 56 && zip_missing_4.text.size() == 54);
static_assert(no_work_dir_2.text.size() == 43 && no_work_dir_4.text.size() == 48);
static_assert(no_work_dir_5.text.size() == 51);
static_assert(no_archive_slot_2.text.size() == 35);
static_assert(missing_argument_4_2.text.size() == 42 && missing_argument_4_4.text.size() == 54);
static_assert(missing_argument_4_5.text.size() == 58 && missing_argument_4_7.text.size() == 13);
static_assert(missing_argument_3_2.text.size() == 51 && missing_argument_3_4.text.size() == 57);
static_assert(missing_argument_3_5.text.size() == 56 && missing_argument_3_7.text.size() == 17);
static_assert(disk_space_1.text.size() == 44 && disk_space_2.text.size() == 37);
static_assert(disk_space_4.text.size() == 37 && disk_space_5.text.size() == 43);
static_assert(disk_space_6_before.text.size() == 20 && disk_space_6_after.text.size() == 17);
static_assert(disk_space_7.text.size() == 48);
static_assert(user_limit_2_after.text.size() == 56 && user_limit_4_before.text.size() == 6);
static_assert(user_limit_4_middle.text.size() == 17 && user_limit_4_after.text.size() == 18);
static_assert(user_limit_7.text.size() == 50);
static_assert(missing_argument_5_2.text.size() == 35);
static_assert(no_arguments_2.text.size() == 38 && no_arguments_4.text.size() == 36);
static_assert(no_arguments_7.text.size() == 12);
static_assert(missing_argument_2_2.text.size() == 42 && missing_argument_2_4.text.size() == 43);
static_assert(required_program_2.text.size() == 44 && required_program_4.text.size() == 51);
static_assert(required_program_5.text.size() == 49 && required_program_6.text.size() == 57);
static_assert(shared_nothing_changed.text.size() == 56);
static_assert(home_dir_unusable_2.text.size() <= 58 && home_dir_unusable_4.text.size() <= 58);
static_assert(home_dir_unusable_5.text.size() <= 58);
static_assert(bad_operations_2.text.size() == 49 && bad_operations_4.text.size() == 58);
static_assert(bad_operations_6.text.size() == 53);
static_assert(p7z_missing_2.text.size() == 54 && p7z_missing_4.text.size() == 52);
static_assert(unpack_locked_2.text.size() == 45 && repack_locked_2.text.size() == 43);
static_assert(arj_missing_2.text.size() == 54 && arj_missing_4.text.size() == 52);
static_assert(work_dir_in_use_2.text.size() == 45 && work_dir_in_use_4.text.size() == 25);
static_assert(system_work_dir_2.text.size() <= 58 && system_work_dir_4.text.size() <= 58);
static_assert(system_work_dir_5.text.size() <= 58 && name_outside_2.text.size() <= 58);
static_assert(name_outside_4.text.size() <= 58 && name_outside_5.text.size() <= 58);
static_assert(name_outside_6.text.size() <= 58 && name_outside_7.text.size() <= 58);
static_assert(too_many_arguments_2.text.size() <= 58 && too_many_arguments_4.text.size() <= 58);
static_assert(repack_notice.text.size() == 45 && unpack_notice.text.size() == 47);

}  // namespace quelm::texts
