#pragma once
// DOS file names on a case-sensitive host.  A DOS path ("C:\GAMES\DOOM.ZIP", "/home/x/doom")
// is resolved one component at a time: the exact spelling first, then a case-insensitive
// match, the first in byte order when several match.  "/" and "\" both mark directories.
// A drive is a letter and a colon; all drives share the host's one tree and each keeps its
// own current directory.  A file that the run deletes keeps its host spelling when it is
// created again under the same name.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk.h"

namespace quelm {

class DosFiles {
 public:
  /// Starts with every drive's current directory at the process's current directory and the
  /// current drive C.
  explicit DosFiles(DiskSpace& disk);

  /// Host path of an existing file or directory, or (with `allow_new`) of a new entry in an
  /// existing directory.  nullopt when no such host path exists.
  std::optional<std::string> resolve(std::string_view dos_path, bool allow_new = false) const;

  /// True for an existing file (not a directory).  A name ending in "nul" in any case
  /// names the null device, which always exists.
  bool file_exists(std::string_view dos_path) const;
  /// True when anything matches; the last component may hold the wildcards * and ?;
  /// a directory or a bare drive or root also counts.
  bool path_exists(std::string_view dos_pattern) const;
  bool delete_file(std::string_view dos_path);
  bool change_dir(std::string_view dos_path);
  /// `text`'s first character names the drive.
  bool select_drive(std::string_view text);
  /// Free bytes of the file system holding the drive's current directory; the current drive
  /// when `text` is empty.
  int64_t free_disk_space(std::string_view text) const;
  /// Sum of the sizes of the files matching the pattern (wildcards in the last component).
  int64_t size_of_matching(std::string_view dos_pattern) const;
  /// Create an empty file only when no file of that name exists (O_CREAT|O_EXCL).
  bool create_exclusive(std::string_view dos_path);
  /// The whole file, or nullopt when it cannot be opened.
  std::optional<std::string> read_all(std::string_view dos_path) const;

  /// Host path of the current drive's current directory.
  std::string current_host_dir() const;
  char current_drive() const { return current_drive_; }

 private:
  DiskSpace& disk_;
  char current_drive_ = 'C';
  std::map<char, std::string> drive_dirs_;
  std::map<std::string, std::string> deleted_spellings_;  // upper-cased host path -> spelling
};

}  // namespace quelm
