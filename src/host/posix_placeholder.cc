// Placeholder until the POSIX host lands.
#include "host/dos_files.h"
#include "host/posix_host.h"

namespace quelm {
// Gives DosFiles and five of the host factories fixed answers. Each lookup finds nothing, each
// change reports false, the sizes are 0 and the current directory is an empty string. The bodies
// use none of their arguments, apart from the constructor, which sets disk_ from the DiskSpace it
// is given. The factories return a null pointer, so a caller has to test the result before it uses
// it.
DosFiles::DosFiles(DiskSpace& disk) : disk_(disk) {}
std::optional<std::string> DosFiles::resolve(std::string_view, bool) const { return {}; }
bool DosFiles::file_exists(std::string_view) const { return false; }
bool DosFiles::path_exists(std::string_view) const { return false; }
bool DosFiles::delete_file(std::string_view) { return false; }
bool DosFiles::change_dir(std::string_view) { return false; }
bool DosFiles::select_drive(std::string_view) { return false; }
int64_t DosFiles::free_disk_space(std::string_view) const { return 0; }
int64_t DosFiles::size_of_matching(std::string_view) const { return 0; }
bool DosFiles::create_exclusive(std::string_view) { return false; }
std::optional<std::string> DosFiles::read_all(std::string_view) const { return {}; }
std::string DosFiles::current_host_dir() const { return {}; }
std::unique_ptr<Clock> make_posix_clock() { return nullptr; }
std::unique_ptr<DiskSpace> make_posix_disk_space() { return nullptr; }
std::unique_ptr<MemoryProbes> make_posix_memory_probes() { return nullptr; }
std::unique_ptr<ProcessRunner> make_posix_process_runner(Terminal&) { return nullptr; }
std::unique_ptr<Environment> make_posix_environment(int, char**) { return nullptr; }
}  // namespace quelm
