// The program run between the archive's two command files: the before-commands, the program
// with the arguments that followed it on the command line, the after-commands, and then the
// repack dispatcher.  A signal that ends the run ends the command or program that runs and
// starts no other: the run goes straight on to the repack, which no signal cuts short.

#include <array>
#include <string>

#include "archive/archive.h"
#include "services/display.h"
#include "services/files.h"
#include "services/system.h"
// Up a layer: after each command file the run re-enters the work directory with the start-up
// step that entered and judged it first (enter_work_dir).
#include "startup/startup.h"
#include "texts/archive.h"

namespace quelm {
namespace {

/// Runs every line of the file through the command interpreter; a missing file is skipped.
void carry_out_command_file(System& sys, const std::string& file) {
  if (!file_exists(sys, file)) return;
  TextFile commands;
  commands.open(sys, file, texts::read_mode);
  while (!commands.end_of_file() && !end_requested(sys)) {
    commands.read_line(sys.v.command_file_line);
    start_command_line(sys, sys.v.command_file_line);
    refresh_display_state(sys);
  }
  commands.close();
}

/// The two run procedures differ only in the prefix put before the program's name.
[[noreturn]] void run_between_command_files(System& sys, bool prefixed) {
  Vars& v = sys.v;
  v.program_started_ns = sys.host.storage->now_ns();
  sys.str.assign(v.before_commands_file, v.side_file_base);
  sys.str.append(v.before_commands_file, texts::before_commands_suffix);
  carry_out_command_file(sys, v.before_commands_file);

  enter_work_dir(sys);
  if (v.program_has_dir == 1) change_directory(sys, v.program_dir);

  // The count includes the program's own name: 6 means the five fixed arguments alone.
  const int n = argument_count(sys);
  if (n >= 6 && n <= kMostArguments && !end_requested(sys)) {
    const std::array<const std::string*, 8> passed{
        &v.program_arg_1, &v.program_arg_2, &v.program_arg_3, &v.program_arg_4,
        &v.program_arg_5, &v.program_arg_6, &v.program_arg_7, &v.program_arg_8};
    std::string command;
    if (prefixed) sys.str.assign(command, texts::program_prefix);
    sys.str.append(command, v.program_name);
    for (int i = 0; i < n - 6; ++i) {
      sys.str.append(command, texts::word_separator);
      sys.str.append(command, *passed[static_cast<size_t>(i)]);
    }
    start_program(sys, command);
    refresh_display_state(sys);
  }

  sys.str.assign(v.after_commands_file, v.side_file_base);
  sys.str.append(v.after_commands_file, texts::after_commands_suffix);
  carry_out_command_file(sys, v.after_commands_file);

  enter_work_dir(sys);
  v.program_ended_ns = sys.host.storage->now_ns();
  shield_programs(sys);
  dispatch_repack(sys);
}

}  // namespace

void run_program(System& sys) {
  run_between_command_files(sys, false);
}

void run_program_prefixed(System& sys) {
  run_between_command_files(sys, true);
}

}  // namespace quelm
