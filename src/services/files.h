#pragma once
// Files, programs and environment: the operations the procedures reach the system through.
// Every path and command text is expanded (escape flag on) before it is used.  Results are
// reported by the return value only; the caller decides what follows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/disk.h"

namespace quelm {

struct System;
class LineReader;

bool file_exists(System& sys, std::string_view path);
bool path_exists(System& sys, std::string_view pattern);
/// True when the path names a regular file: a FIFO, a device or a directory does not count.
bool regular_file_exists(System& sys, std::string_view path);
/// The host path with symbolic links, "." and ".." resolved; nullopt when nothing is there.
std::optional<std::string> resolved_path(System& sys, std::string_view path);
/// The same for the current directory, where the programs the run starts work.
std::optional<std::string> resolved_current_dir(System& sys);
/// What the directory the path names is, however it is reached; nullopt when it is none.
std::optional<DirIdentity> dir_identity(System& sys, std::string_view path);
/// The same for the current directory.
std::optional<DirIdentity> current_dir_identity(System& sys);
bool delete_file(System& sys, std::string_view path);
bool change_directory(System& sys, std::string_view path);
bool select_drive(System& sys, std::string_view text);
int64_t free_disk_space(System& sys, std::string_view drive_text);
int64_t free_memory(System& sys);
int64_t size_of_matching_files(System& sys, std::string_view pattern);
/// True when the name is in the current directory or a directory of PATH; writes
/// "Path not found." when PATH is not set.
bool find_along_search_path(System& sys, std::string_view name);
/// Creates an empty file only when none of that name exists; false when it did exist.
bool create_marker_file(System& sys, std::string_view path);
/// Locks the directory for this run alone (a kernel lock, no file); false when another run
/// holds it.
bool lock_directory(System& sys, std::string_view path);
/// Number of host arguments, the program's own path included.
int argument_count(System& sys);
/// The most a run takes: its own name, the five fixed arguments and eight for the program.
inline constexpr int kMostArguments = 14;

/// A text file record: opened, read line by line to the end, closed within one procedure.
/// Only a regular file opens, and it is read in pieces of a fixed size (host/line_reader.h),
/// so that neither a FIFO nor a file of any size (a link to /dev/zero) can stop or exhaust the
/// run.
class TextFile {
 public:
  TextFile();
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  /// Mode text with r or w (and optionally +).  True when opened.
  bool open(System& sys, std::string_view name, std::string_view mode);
  /// True when closed, at the end, or at a Ctrl-Z byte.
  bool end_of_file();
  /// The next line without its line end, cut at 126 characters; false at the end.
  bool read_line(std::string& var);
  void close();
  bool is_open() const { return lines_ != nullptr; }

 private:
  std::unique_ptr<LineReader> lines_;
  /// Opened at its end (a mode with the plus sign): nothing is read.
  bool at_its_end_ = false;
};

/// Runs the named program directly (search, redirection); errorlevel gets its exit code.
void start_program(System& sys, std::string_view command_text);
/// Runs the text through the command interpreter; errorlevel gets its exit code.
void start_command_line(System& sys, std::string_view command_text);

/// True once a signal has asked the run to end: no step that can be left out is begun, and
/// the run goes on to its end.
bool end_requested(System& sys);
/// From now on a signal that ends the run no longer reaches the programs started (the
/// repack is never cut short).
void shield_programs(System& sys);

}  // namespace quelm
