// Placeholder until the file and display services land.
#include "services/display.h"
#include "services/files.h"
#include "services/screen.h"
#include "services/system.h"

namespace quelm {
// Answers display, file and program requests with fixed results, leaving the System argument
// untouched: file checks and operations report failure, sizes and counts are zero, and the adapter
// is always "VGA". No state is kept, so the order of calls has no effect.
void refresh_display_state(System&) {}
std::string adapter_name(System&) { return "VGA"; }
void bios_output(System&) {}
void direct_output(System&) {}
bool file_exists(System&, std::string_view) { return false; }
bool path_exists(System&, std::string_view) { return false; }
bool delete_file(System&, std::string_view) { return false; }
bool change_directory(System&, std::string_view) { return false; }
bool select_drive(System&, std::string_view) { return false; }
int64_t free_disk_space(System&, std::string_view) { return 0; }
int64_t free_memory(System&) { return 0; }
int64_t size_of_matching_files(System&, std::string_view) { return 0; }
bool find_along_search_path(System&, std::string_view) { return false; }
bool create_marker_file(System&, std::string_view) { return false; }
int argument_count(System&) { return 0; }
bool TextFile::open(System&, std::string_view, std::string_view) { return false; }
// True even before open(), in step with read_line() returning false, so a loop testing either one
// handles no line.
bool TextFile::end_of_file() const { return true; }
// The caller's string keeps its old content; only the result tells that nothing was read.
bool TextFile::read_line(std::string&) { return false; }
void TextFile::close() {}
void start_program(System&, std::string_view) {}
void start_command_line(System&, std::string_view) {}
}  // namespace quelm
