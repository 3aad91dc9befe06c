// Placeholder until the end of run and unpacking land.
#include "runcontrol/runcontrol.h"
#include "services/exit.h"
#include "services/system.h"

namespace quelm {
void end_run(System&) { end_program(0); }
void show_closing_screen(System&) {}
void leave_and_exit(System&) { end_program(0); }
void unpack_archive(System&) {}
}  // namespace quelm
