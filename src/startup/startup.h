#pragma once
// The entry procedure and the start-up steps, in the order main_sequence calls them.

#include "host/host.h"
#include "services/edition.h"

namespace quelm {

struct System;

/// Runs one whole program run on the given host; returns the exit code: 0, or with distinct
/// exit codes set, that of the cause the run stopped for (messages/failure.h).
int run_quelm(Host host, const Edition& edition);

/// Never returns: the program ends inside the steps it calls.
void main_sequence(System& sys);
void choose_output_mode(System& sys);
void check_required_program(System& sys);
void set_home_dir(System& sys);
void read_command_line(System& sys);
void check_arguments(System& sys);
/// The first call enters the work directory and refuses it for what it is; every later call
/// returns to that same directory, however it is reached now, and ends the run when it is gone.
void enter_work_dir(System& sys);
/// Back into the directory the run entered first; false, after reporting why, when that
/// directory is no longer there.
bool return_to_work_dir(System& sys);

/// The run log (host/run_log.h), unless the settings turn it off: the start line, written once
/// the command line and the settings are read; the slots the run took, for the end line; and
/// the end line, however the run ended, when the start line was written.
void log_run_start(System& sys);
void note_slots(System& sys);
void log_run_end(System& sys);

/// Finds the program file by its suffix and hands over to the program run; never returns.
void choose_program_run(System& sys);
/// The full-screen help in the variant that help_variant selects.
void show_help(System& sys);

}  // namespace quelm
