#pragma once
// Who created a marker or lock file.  A run writes one owner line into each such file when it
// creates it; only the file's existence counts for the runs themselves, so files without the
// line (made by hand, or by an older run) work the same.  The administrator's status view
// reads the line back to tell which files a run that is gone has left behind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/process.h"

namespace quelm {

/// The owner line's fields, as written.
struct MarkerOwner {
  std::string host;
  std::string pid;
  std::string user;
  std::string started;  ///< UTC, as 2026-12-20T12:04:10Z
  /// The kernel's own terms, which no clock setting changes: the boot the process ran in and
  /// its start in clock ticks since that boot.  Empty in the four-field lines of older runs.
  std::string boot;
  std::string start_ticks;
  bool operator==(const MarkerOwner&) const = default;
};

/// This process as an owner line, "HOST PID USER STARTED BOOT START_TICKS" and a line feed;
/// the first four fields alone where the kernel's terms cannot be read.
std::string owner_line();

/// The owner in a file's first line; nullopt when the line holds neither four nor six fields.
std::optional<MarkerOwner> parse_owner_line(std::string_view text);

enum class OwnerState {
  running,  ///< on this host, and its process still runs
  stale,    ///< on this host, and its process is gone
  unknown,  ///< on another host, or no owner line: this host cannot tell
};

/// Whether the owner's process still runs, as `here` (this host's processes) tells.  A line
/// with the kernel's terms runs when it names this boot and a process of that id runs with
/// that start; any other boot or start is gone.  An older line without them is compared on
/// the wall clock, where a process id that a later process has taken counts as gone.
OwnerState owner_state(const MarkerOwner& owner, ProcessRunner& here);

/// The fields of /proc/PID/stat that QUELM reads.
struct ProcStat {
  char state = 0;  ///< 'Z' or 'X': ended, not yet reaped or going
  int64_t parent = 0;
  int64_t group = 0;
  std::string start_ticks;  ///< field 22, clock ticks since the boot; empty where unreadable
};

/// The process's line of /proc; nullopt when it does not exist or cannot be read.
std::optional<ProcStat> read_proc_stat(int64_t pid);

/// This host's name, its boot and its processes as the kernel tells them (/proc).
std::string posix_host_name();
std::string posix_user_name();
std::string posix_boot_id();
std::optional<RunningProcess> posix_find_process(int64_t pid);

/// A regular file below a directory, as the status view lists it.
struct ListedFile {
  std::string relative;  ///< the path below the directory, "/" between its parts
  std::string host_path;
  int64_t age_seconds = 0;
  std::optional<MarkerOwner> owner;
  uint64_t device = 0;
  uint64_t inode = 0;
};

/// Every regular file below `dir`, symbolic links not followed, in name order.
std::vector<ListedFile> list_files_below(const std::string& dir);

/// True when the file is still the one that was listed (same file, same owner line).
bool still_as_listed(const ListedFile& file);

/// Deletes the file when it is still the one that was listed (same file, same owner line), so
/// that a file another run has created since under the same name stays; true when deleted.
bool remove_listed_file(const ListedFile& file);

}  // namespace quelm
