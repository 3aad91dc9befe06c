#pragma once
// The POSIX realisation of the host services, as the programs' main (apps/) builds it.

#include <memory>
#include <optional>
#include <string>

#include "host/host.h"

namespace quelm {

std::unique_ptr<Terminal> make_posix_terminal();
std::unique_ptr<Keyboard> make_posix_keyboard(Terminal& terminal);
std::unique_ptr<Clock> make_posix_clock();
std::unique_ptr<DiskSpace> make_posix_disk_space();
std::unique_ptr<MemoryProbes> make_posix_memory_probes();
std::unique_ptr<ProcessRunner> make_posix_process_runner(Terminal& terminal);
std::unique_ptr<Environment> make_posix_environment(int argc, char** argv);
std::unique_ptr<Storage> make_posix_storage();
/// The system log, each line filed under `ident` (the program's own name).
std::unique_ptr<RunLog> make_posix_run_log(const std::string& ident);
/// DiskSpace::identify on this host: stat and statfs of the path.
std::optional<DirIdentity> posix_dir_identity(const std::string& host_path);
/// The archive readers: libarchive's for ZIP, 7-Zip and tar; QUELM's own for ZIP, in memory
/// that does not grow with the entry count; and the one the programs use, which reads an
/// archive that begins as ZIP with the own reader, the headers of ARJ and 7-Zip archives with
/// the own header readers (host/arj_reader.h, host/seven_zip_reader.h), and every other
/// archive with libarchive's.
std::unique_ptr<ArchiveReader> make_libarchive_reader();
std::unique_ptr<ArchiveReader> make_zip_reader();
std::unique_ptr<ArchiveReader> make_posix_archive_reader();
std::unique_ptr<Background> make_posix_background();

}  // namespace quelm
