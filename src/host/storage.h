#pragma once
// The file operations that moving an archive's files in and out of the work directory needs:
// entries seen without following links, renames, removal, flushing to disk.  Paths are host
// paths.  Abstract so that tests can watch and break them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

enum class EntryType { none, file, directory, link, other };

struct EntryStat {
  EntryType type = EntryType::none;
  int64_t size = 0;  ///< For a link, the length of its target.
  uint64_t inode = 0;
  int64_t modified_ns = 0;
  /// Set by the file system on every write, rename, link or change of the entry; no program
  /// can set it back.
  int64_t changed_ns = 0;
  bool operator==(const EntryStat&) const = default;
};

/// One name of a directory and what is there.
struct DirEntry {
  std::string name;
  EntryStat stat;
};

/// What a rename that replaces nothing did.
enum class NewName { moved, taken, failed };

class Storage {
 public:
  virtual ~Storage() = default;
  /// The entry itself; a symbolic link is reported as a link, never as what it points to.
  virtual EntryStat stat(const std::string& path) = 0;
  /// The entries of a directory, each as `stat` reports it, read in one pass over the open
  /// directory; empty when it cannot be read.
  virtual std::vector<DirEntry> list_entries(const std::string& dir) = 0;
  virtual bool make_dir(const std::string& path) = 0;
  /// One rename: replaces a file or a link at `to` (the link itself, not its target).
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  /// One rename that never replaces: `taken` (and nothing moved) when an entry is at `to`.
  virtual NewName rename_new(const std::string& from, const std::string& to) = 0;
  /// Removes a file, a link or an empty directory.
  virtual bool remove(const std::string& path) = 0;
  /// Removes a directory and everything below it without following links; true when it has
  /// gone (or was never there).
  virtual bool remove_tree(const std::string& path) = 0;
  virtual bool write_file(const std::string& path, std::string_view data) = 0;
  virtual bool copy_file(const std::string& from, const std::string& to) = 0;
  /// Hands every line of the file to `line` (without its line end) as it is read; false when
  /// the file cannot be read.
  virtual bool read_lines(const std::string& path,
                          const std::function<void(std::string_view)>& line) = 0;
  /// Flushes one file or directory to disk.
  virtual bool sync(const std::string& path) = 0;
  /// Flushes the whole file system that holds `path`.
  virtual bool sync_file_system(const std::string& path) = 0;
  /// Writes the empty file `probe` again and again, a little apart, until the file system
  /// gives it a modification and change time after `time_ns`, so that whatever changes from
  /// now on gets a later time than `time_ns`; false when its clock has not moved on within
  /// two seconds.
  virtual bool write_later_than(const std::string& probe, int64_t time_ns) = 0;
};

}  // namespace quelm
