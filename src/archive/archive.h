#pragma once
// The disk space check, the program run between the command files, the repack dispatcher
// and the four repack procedures.

namespace quelm {

struct System;

void check_disk_space(System& sys);
void measure_archive_listing(System& sys);
void make_temp_name(System& sys);

[[noreturn]] void run_program(System& sys);
[[noreturn]] void run_program_prefixed(System& sys);

[[noreturn]] void dispatch_repack(System& sys);
[[noreturn]] void repack_kind_1(System& sys);
[[noreturn]] void repack_kind_2(System& sys);
[[noreturn]] void repack_kind_3(System& sys);
[[noreturn]] void repack_kind_4(System& sys);

}  // namespace quelm
