#pragma once
// Fixed texts of the message screen and of the screens that share its pieces.

#include "services/strings.h"

namespace quelm::texts {

// The keys of the 21 messages, in the order they are looked up.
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

// Pieces shared by every full screen.
inline constexpr Fixed background_fill{"\xB0   "};  // light shade
inline constexpr Fixed line_end{"\r\n"};
inline constexpr Fixed command_separator{" "};
inline constexpr Fixed no_flag{"NO"};

}  // namespace quelm::texts
