#pragma once
// The disk space check, the program run between the command files, the repack dispatcher
// and the repack of each kind.

namespace quelm {

struct System;
struct KindSpec;

void check_disk_space(System& sys);
void measure_archive_listing(System& sys);
void make_temp_name(System& sys);

[[noreturn]] void run_program(System& sys);
[[noreturn]] void run_program_prefixed(System& sys);

[[noreturn]] void dispatch_repack(System& sys);
/// Packs the work directory into the kind's archive and ends the run.
[[noreturn]] void repack_kind(System& sys, const KindSpec& kind);

}  // namespace quelm
