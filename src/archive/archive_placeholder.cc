// Placeholder: replaced by the archive work.
#include "archive/archive.h"
#include "runcontrol/runcontrol.h"
#include "services/system.h"

namespace quelm {
// Returns with sys untouched, so the caller goes on as it does when there is room.
void check_disk_space(System&) {}
void measure_archive_listing(System&) {}
void make_temp_name(System&) {}
// Declared [[noreturn]] in the header, so it has to finish in end_run instead of coming back.
void run_program(System& sys) { end_run(sys); }
void run_program_prefixed(System& sys) { end_run(sys); }
void dispatch_repack(System& sys) { end_run(sys); }
void repack_kind_1(System& sys) { end_run(sys); }
void repack_kind_2(System& sys) { end_run(sys); }
void repack_kind_3(System& sys) { end_run(sys); }
void repack_kind_4(System& sys) { end_run(sys); }
}  // namespace quelm
