// Placeholder: replaced by the run-control work.
#include "runcontrol/runcontrol.h"
#include "services/exit.h"
#include "services/system.h"

namespace quelm {
void end_run(System&) { end_program(0); }
void show_closing_screen(System&) {}
void leave_and_exit(System&) { end_program(0); }
void take_archive_slot(System&) {}
void take_user_slot(System&) {}
void check_archive_locks(System&) {}
void unpack_archive(System&) {}
}  // namespace quelm
