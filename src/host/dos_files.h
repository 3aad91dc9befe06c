#pragma once
// DOS file names on a case-sensitive host.  A DOS path ("C:\GAMES\DOOM.ZIP", "/home/x/doom")
// is resolved one component at a time: the exact spelling first, then a case-insensitive
// match (ASCII letters only), the first in byte order when several match.  "/" and "\" both
// mark directories.  A drive is a letter and a colon; all drives share the host's one tree
// and each keeps its own current directory; the process's real current directory follows the
// current drive's.  A file that the run deletes keeps its host spelling when it is created
// again under the same name (in any case) in the same directory.
//
// A directory is read only when a name is not there in the spelling given (or a name holds
// wildcards), and then kept: it is read again only when it has changed.  Creating or deleting
// a file here forgets the directory's entries at once; any other change (by another program,
// or by this one through other means) shows in the directory's modification and change times,
// which are compared before every use.  A further change within a tick of the clock that
// stamps those times can leave them as they were, so a directory that changed less than a
// tick ago is read once the tick is over (a wait of a few milliseconds); where the times keep
// whole seconds, it is read again at every use until they have settled.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ascii.h"
#include "host/disk.h"
#include "host/storage.h"

namespace quelm {

/// A DOS path taken apart.  `drive` is the upper-case drive letter, or 0 when none is given.
struct DosPath {
  char drive = 0;
  bool absolute = false;                ///< Begins with a directory mark (after the drive).
  std::vector<std::string> components;  ///< Empty components are left out.
  bool operator==(const DosPath&) const = default;
};

/// Splits at "/" and "\"; a letter and a colon in front name the drive.
DosPath split_dos_path(std::string_view path);

/// The entry of `entries` that `wanted` names: `wanted` itself when it is there, otherwise the
/// first in byte order of those equal to it without regard to case; nullopt when none is.
std::optional<std::string> match_component(std::string_view wanted,
                                           const std::vector<std::string>& entries);

/// True when the name holds * or ?.
bool has_wildcards(std::string_view name);

/// Wildcard match without regard to case: * stands for any run of characters, ? for exactly
/// one; a pattern ending in ".*" also matches the name without that suffix and dot ("X.*"
/// matches "X"), as "*.*" matches every name.
bool wildcard_match(std::string_view pattern, std::string_view name);

class DosFiles {
 public:
  /// Starts with every drive's current directory at the process's current directory and the
  /// current drive C.  Every look at the tree goes through `storage`.
  DosFiles(DiskSpace& disk, Storage& storage);
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  /// Host path of an existing file or directory, or (with `allow_new`) of a new entry in an
  /// existing directory.  nullopt when no such host path exists.  The empty text names
  /// nothing; a bare drive ("C:") names that drive's current directory.
  std::optional<std::string> resolve(std::string_view dos_path, bool allow_new = false) const;

  /// The word in the host's spelling when it names an existing file or directory, or a new
  /// entry in an existing directory; otherwise the word unchanged.  A relative word stays
  /// relative; a word with a drive becomes a host path.  In a word with wildcards only the
  /// directory part is respelled.
  std::string host_spelling(std::string_view word) const;
  /// The host path of an existing entry with its last component as its directory lists it.
  /// A file system that finds names in any case (exFAT, FAT) finds the entry under the
  /// spelling asked for, though its directory holds another; then the directory is read and
  /// the entry's own spelling taken (the exact one first, as `resolve` takes it), and nullopt
  /// when it lists none: there the system's look-ups may find a name for a while after the
  /// entry went under another spelling.  Elsewhere one look-up of the name in other cases
  /// shows that no other spelling is there.
  std::optional<std::string> listed_name(const std::string& host_path) const;

  /// True when something that is not a directory matches (the last component may hold
  /// wildcards).  A last component "nul" (in any case) names the null device, which exists
  /// wherever its directory exists.
  bool file_exists(std::string_view dos_path) const;
  /// True when anything matches, a directory included; the last component may hold the
  /// wildcards * and ?; a bare drive or root is tested as a directory.
  bool path_exists(std::string_view dos_pattern) const;
  /// Removes a file (never a directory) and remembers its host spelling.
  bool delete_file(std::string_view dos_path);
  /// Makes the directory the current directory of its drive (the current drive when none
  /// is named).
  bool change_dir(std::string_view dos_path);
  /// `text`'s first character names the drive; false when it is no letter.
  bool select_drive(std::string_view text);
  /// Free bytes of the file system holding the current directory of the drive that `text`'s
  /// first letter names; the current drive when `text` is empty or starts with no letter.
  int64_t free_disk_space(std::string_view text) const;
  /// Sum of the sizes of the files matching the pattern (wildcards in the last component).
  int64_t size_of_matching(std::string_view dos_pattern) const;
  /// Create a file only when no entry of that name exists, holding this process's owner line
  /// (host/owners.h).
  bool create_exclusive(std::string_view dos_path);
  /// Takes a kernel lock on the directory itself, held until this object goes or the process
  /// ends, however it ends; it leaves no file behind.  False only when another holder has
  /// that lock; a directory that cannot be opened or locked at all counts as free.
  bool lock_directory(std::string_view dos_path);
  /// True when the path names a regular file (a symbolic link counts as what it points to).
  bool regular_file_exists(std::string_view dos_path) const;
  /// The regular file opened for reading, or nullptr when the path names anything else or
  /// it cannot be opened.  A FIFO, a device or a socket is never waited for: it is opened
  /// without blocking and refused once it shows what it is.
  std::unique_ptr<FileReader> open_regular_file(std::string_view dos_path) const;
  /// The host path with every symbolic link, "." and ".." resolved; nullopt when the path
  /// names nothing.
  std::optional<std::string> real_path(std::string_view dos_path) const;
  /// The same for the current drive's current directory.
  std::optional<std::string> real_current_dir() const;

  /// True for an existing host path that is not a directory.
  bool host_is_file(const std::string& host_path) const;
  /// True for a host file that this process may execute.
  bool host_is_executable(const std::string& host_path) const;
  /// Tries what attaching the host file to standard output (`output`) or input does
  /// (Storage::check_redirect); the directory of a file it creates is read again.
  RedirectCheck check_redirect(const std::string& host_path, bool output, bool append) const;

  /// Host path of the current drive's current directory.
  std::string current_host_dir() const;
  char current_drive() const { return current_drive_; }

  /// How many times a directory's entries have been read.
  int64_t directory_reads() const { return directory_reads_; }
  /// How long after a directory's last change a further change may not show in its times;
  /// -1 (at start): a tick of the clock that stamps them plus the finest step the times show.
  /// Tests that fill a directory just before they look into it set 0.
  void set_settle_time_ns(int64_t ns) { settle_time_ns_ = ns; }

 private:
  /// Host directory that a path starts from: the root, or the drive's current directory.
  std::string start_dir(const DosPath& path) const;
  std::string drive_dir(char drive) const;
  /// Host path of the directory that holds the last component; nullopt when there is none.
  std::optional<std::string> parent_dir(const DosPath& path) const;
  /// A path walked component by component: the host path and, for each component, the
  /// spelling it was found (or will be created) under.
  struct Walked {
    std::string host;
    std::vector<std::string> spelled;
  };
  std::optional<Walked> walk(const DosPath& path, bool allow_new) const;
  std::vector<std::string> matching_entries(const DosPath& pattern) const;
  /// The entries of a host directory (without "." and ".."), read again only when it has
  /// changed; empty when it cannot be read.
  const std::vector<std::string>& entries_of(const std::string& host_dir) const;
  /// Forgets what was read of the directory that holds `host_path`.  `changed`: this run has
  /// just created or deleted `host_path`, so the directory's times now tell how far its file
  /// system's clock is from this machine's.
  void forget_parent_of(const std::string& host_path, bool changed = false) const;
  std::string remembered_spelling(const std::string& dir, const std::string& name) const;

  /// What a host path leads to, links followed.
  EntryStat target_of(const std::string& host) const;
  /// True for a host path that leads to a directory.
  bool is_directory(const std::string& host) const;
  /// How long after this directory's last change a further change may not show in its times.
  int64_t settle_time_ns(const EntryStat& dir) const;

  DiskSpace& disk_;
  Storage& storage_;
  char current_drive_ = 'C';
  std::string start_cwd_;
  std::map<char, std::string> drive_dirs_;
  /// Host directory + "/" + upper-cased name -> the spelling the deleted entry had.
  std::map<std::string, std::string> deleted_spellings_;
  std::vector<std::unique_ptr<HeldLock>> locks_;  ///< the locks lock_directory took

  /// What a directory held when it was read, and its identity and times then.
  struct DirEntries {
    std::vector<std::string> names;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    /// Read after the times had settled: kept until they change.
    bool kept = false;
  };
  mutable std::map<std::string, DirEntries> dir_entries_;
  /// Per device: at most how far ahead of this machine's clock the clock that stamps its times
  /// is (negative: behind), from this run's last own change there.  A device not changed yet
  /// is taken to share this machine's clock.
  mutable std::map<uint64_t, int64_t> stamp_lead_ns_;
  mutable int64_t directory_reads_ = 0;
  int64_t settle_time_ns_ = -1;
};

}  // namespace quelm
