// Placeholder until the start-up work lands.
#include "services/exit.h"
#include "services/system.h"
#include "startup/startup.h"

namespace quelm {
void main_sequence(System&) { end_program(0); }
void choose_output_mode(System&) {}
void check_required_program(System&) {}
void set_home_dir(System&) {}
void read_command_line(System&) {}
void check_arguments(System&) {}
void enter_work_dir(System&) {}
void show_help(System&) {}
}  // namespace quelm
