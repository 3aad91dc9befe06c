#pragma once
// The settings file's readers; each opens and reads the file on its own.

namespace quelm {

struct System;

void read_screen_times(System& sys);
void read_archiver_settings(System& sys);
void read_user_limit(System& sys);
/// Whether a stopped run ends with its cause's exit code; read before the command line, so
/// that every stop after the home directory is known gets it.
void read_exit_code_setting(System& sys);

}  // namespace quelm
