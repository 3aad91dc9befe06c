#pragma once
// Fixed texts of the file, program and display services.

#include <array>

#include "texts/fixed.h"

namespace quelm::texts {

/// The command interpreter's own commands: a command text whose first word is one of these
/// (in any case) goes to the interpreter.  They are handed over unchanged, so on this host only
/// the ones the shell also knows (cd, set, type; dir, which coreutils provides) do anything.
inline constexpr std::array<Fixed, 21> interpreter_commands{{
    {"break"}, {"cd"},     {"chdir"}, {"cls"},   {"copy"}, {"date"},  {"del"},
    {"dir"},   {"erase"},  {"md"},    {"mkdir"}, {"path"}, {"pause"}, {"rd"},
    {"ren"},   {"rename"}, {"set"},   {"time"},  {"type"}, {"Ver"},   {"verify"},
}};

/// The environment variable that names the command interpreter, and the one used without it.
inline constexpr Fixed interpreter_variable{"COMSPEC"};
inline constexpr Fixed default_interpreter{"/bin/sh"};
/// Put between the interpreter and the command text it is to carry out.
inline constexpr Fixed interpreter_switch{"-c"};
/// The environment variable that lists the program directories, and its list separator.
inline constexpr Fixed search_path_variable{"PATH"};
inline constexpr Fixed search_path_separator{":"};

/// Tried in this order behind a program name: a native program without a suffix, a native
/// program with one, and a shell script, which runs through the command interpreter.
inline constexpr std::array<Fixed, 3> program_extensions{{{""}, {".bin"}, {".sh"}}};
inline constexpr Fixed script_extension{".sh"};

// What the run operations write, each followed by the program line end.
inline constexpr Fixed unable_to_run{"Unable to run "};
inline constexpr Fixed path_not_found{"Path not found."};
inline constexpr Fixed redirect_dup_failed{"Unable to redirect: Dup failed."};
inline constexpr Fixed redirect_call_failed{"Unable to redirect: DOS call failed."};
inline constexpr Fixed redirect_failed{"Unable to redirect."};
/// The line end behind those texts (the terminal shows it as a plain line end where the screen
/// is not drawn).
inline constexpr Fixed program_line_end{"\r\n"};

/// The device name that discards output (in any case, also with a trailing colon), and the
/// host file it stands for.
inline constexpr Fixed null_device_name{"nul"};
inline constexpr Fixed null_device_path{"/dev/null"};

// Adapter names, as the adapter test yields them; the table also holds the two names the test
// never gives.
inline constexpr Fixed adapter_mono{"Mono"};
inline constexpr Fixed adapter_cga{"CGA"};
inline constexpr Fixed adapter_ega{"EGA"};
inline constexpr Fixed adapter_mcga{"MCGA"};
inline constexpr Fixed adapter_vga{"VGA"};
inline constexpr Fixed adapter_unknown{"Unknown"};
inline constexpr Fixed adapter_hercules{"Hercules"};
/// The adapter on which the start-up switches to direct output.
inline constexpr Fixed direct_output_adapter{"VGA"};

static_assert(direct_output_adapter.text.size() == 3);

/// Why an archive could not be read, where the archive library gives no words of its own.
inline constexpr Fixed archive_no_reason{"the archive could not be read"};
/// Why a gzip-compressed archive could not be read when the file ends inside its data.
inline constexpr Fixed gzip_cut_off{"the compressed data ends early"};

}  // namespace quelm::texts
