#pragma once
// The entry procedure and the start-up steps, in the order main_sequence calls them.

#include <optional>
#include <string>

#include "host/host.h"
#include "services/edition.h"
#include "texts/fixed.h"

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

// The judgements of the steps above, which report nothing and end nothing: the run's steps
// and the check without a run (check_without_run) share them.
/// home_dir := the home directory; false when it cannot serve as one.
bool settle_home_dir(System& sys);
/// Takes arguments 1 to 5 (and the program's arguments) into their variables, as far as they
/// are there; the key of the message for the first missing one, nullopt when all are there.
std::optional<Fixed> take_command_line(System& sys);
/// The key of the message check_arguments stops with; nullopt when the arguments pass.
std::optional<Fixed> argument_refusal(System& sys);
/// Enters the work directory for the first time and judges it for what it is; the key of the
/// message it is refused with, nullopt when it is kept as the run's work directory.
std::optional<Fixed> enter_and_judge_work_dir(System& sys);
/// program_dir and program_name as the program file's name without its suffix.
std::string program_file_prefix(System& sys);

/// quelm-su --check / quelm-net --check and the command line of a run: judges what that run
/// would before it unpacks, one line a finding on standard output, and changes nothing; ends
/// the program with 0 when every finding passes, else with 1 (or the first failure's cause
/// code when the settings ask for distinct codes).
[[noreturn]] void check_without_run(System& sys);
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
