#pragma once
// The file operations of the run: what moving an archive's files in and out of the work
// directory needs (entries seen without following links, renames, removal, flushing to disk)
// and what the DOS names, markers, locks and text files rest on.  Paths are host paths.
// Abstract so that tests can watch and break them, or keep a whole tree in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

enum class EntryType { none, file, directory, link, other };

/// The longest path the system takes, in bytes (its PATH_MAX, less the end of the string).
inline constexpr size_t kLongestPath = 4095;

struct EntryStat {
  EntryType type = EntryType::none;
  int64_t size = 0;  ///< For a link, the length of its target.
  uint64_t inode = 0;
  int64_t modified_ns = 0;
  /// Set by the file system on every write, rename, link or change of the entry; no program
  /// can set it back, except on a file system whose change times follow the modification
  /// times (exFAT, FAT): there, setting the modification time sets this one too.
  int64_t changed_ns = 0;
  /// The type and permission bits as the system gives them (st_mode), the number of names
  /// of the entry, and its owner and group.
  uint32_t mode = 0;
  uint32_t links = 1;
  uint32_t owner = 0;
  uint32_t group = 0;
  /// The same entry, unchanged: a change of mode, links or owner moves the change time, so
  /// those need no comparing of their own.
  bool operator==(const EntryStat& other) const {
    return type == other.type && size == other.size && inode == other.inode &&
           modified_ns == other.modified_ns && changed_ns == other.changed_ns;
  }
};

/// The set-user-ID and set-group-ID bits of EntryStat::mode.
inline constexpr uint32_t kSetIdBits = 06000;

/// What a file that replaces another keeps of it: its permission bits (set-ID bits too), its
/// owner and its group.
struct FileMode {
  uint32_t bits = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  bool operator==(const FileMode&) const = default;
};

/// What a path leads to, and the file system that holds it (with the inode: which entry).
struct Followed {
  EntryStat stat;
  uint64_t device = 0;
};

/// What kind of entry EntryType::other is, from EntryStat::mode.
enum class SpecialType { none, fifo, socket, device };
SpecialType special_type(const EntryStat& e);

/// One name of a directory and what is there.
struct DirEntry {
  std::string name;
  EntryStat stat;
};

/// What a rename that replaces nothing did.
enum class NewName { moved, taken, failed };

/// A file opened for reading; closed when the reader goes.
class FileReader {
 public:
  virtual ~FileReader() = default;
  /// Up to `size` bytes into `buffer`; 0 at the end of the file or when reading fails.
  virtual size_t read(char* buffer, size_t size) = 0;
  /// True once a read has failed rather than come to the end.
  virtual bool failed() const = 0;
};

/// A file opened for writing from its start; closed when the writer goes.  What is written is
/// gathered and handed on in large pieces, so that many small writes cost few calls.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  /// Appends the bytes; false once a write has failed.
  virtual bool write(std::string_view data) = 0;
  /// Hands on what is gathered and closes the file; false when a write or the closing failed.
  virtual bool close() = 0;
};

/// A lock that lasts until this object goes.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

/// What an attempt to lock a directory found.
struct DirLock {
  bool held_elsewhere = false;     ///< Another holder has it: the only refusal.
  std::unique_ptr<HeldLock> held;  ///< The lock, when it was taken.
};

/// A directory held open: its entries are looked at, opened and removed by name, each one
/// look-up of one name however deep the directory lies, and none through a link.  It stays the
/// directory it was opened as when another entry takes its name.  Closed when it goes.
class OpenDir {
 public:
  virtual ~OpenDir() = default;
  /// The directory itself, as Storage::stat reports it.
  virtual EntryStat self() = 0;
  /// Its entries, each as `stat` reports it, read in one pass; empty when it cannot be read.
  virtual std::vector<DirEntry> entries() = 0;
  /// The entry `name` in it; a symbolic link is reported as a link.
  virtual EntryStat stat(const std::string& name) = 0;
  /// The directory `name` in it, opened; nullptr when that is no directory (a link to one
  /// included) or it cannot be opened.
  virtual std::unique_ptr<OpenDir> open_dir(const std::string& name) = 0;
  /// Removes the file or link `name` in it, never a directory.
  virtual bool remove_file(const std::string& name) = 0;
  /// Removes the empty directory `name` in it.
  virtual bool remove_dir(const std::string& name) = 0;
  /// True when this process may read the entry `name` in it: a file's data, or a directory's
  /// entries and what each of them is (`directory`).
  virtual bool may_read(const std::string& name, bool directory) = 0;
  /// Takes the set-user-ID and set-group-ID bits off the regular file `name` in it, the
  /// other bits as they are (never through a link, never on anything but a regular file); the
  /// file as `stat` reports it afterwards.  Type none, errno saying why, when it cannot.
  virtual EntryStat clear_set_id(const std::string& name) = 0;
  /// Sets the permission bits (07777) of the directory itself; false, errno saying why, when
  /// this process may not (it owns the directory, or is root).
  virtual bool set_permissions(uint32_t bits) = 0;
};

/// The owner's write permission, which removing or adding an entry of a directory needs, and
/// moving a directory to another one (for its "..").
inline constexpr uint32_t kOwnerWrite = 0200;

/// Gives the directory the owner's write permission where it lacks it; the permission bits it
/// had, to put back, when it was given, nothing when it had it or could not be given it.
std::optional<uint32_t> make_writable(OpenDir& dir);

/// The owner's write permission given to a directory while this lasts, where it lacked it and
/// this process may give it; its permission bits put back after.
class WritableWhile {
 public:
  explicit WritableWhile(std::unique_ptr<OpenDir> dir)
      : dir_(std::move(dir)), bits_(dir_ ? make_writable(*dir_) : std::nullopt) {}
  ~WritableWhile() {
    if (bits_) dir_->set_permissions(*bits_);
  }
  WritableWhile(const WritableWhile&) = delete;
  WritableWhile& operator=(const WritableWhile&) = delete;

 private:
  std::unique_ptr<OpenDir> dir_;
  std::optional<uint32_t> bits_;
};

/// How an attempt to attach a file to a standard handle went.
enum class RedirectCheck { ok, cannot_open, dup_failed, call_failed };

class Storage {
 public:
  virtual ~Storage() = default;
  /// The entry itself; a symbolic link is reported as a link, never as what it points to.
  virtual EntryStat stat(const std::string& path) = 0;
  /// What the path leads to, every symbolic link followed; type none when it leads nowhere.
  virtual Followed follow(const std::string& path) = 0;
  /// The entries of a directory, each as `stat` reports it, read in one pass over the open
  /// directory; empty when it cannot be read.
  virtual std::vector<DirEntry> list_entries(const std::string& dir) = 0;
  /// The names in a directory (without "." and ".."), in one pass and without looking at the
  /// entries; empty when it cannot be read.
  virtual std::vector<std::string> list_names(const std::string& dir) = 0;
  /// The directory at `path` (links on the way followed), held open; nullptr when there is
  /// none or it cannot be opened.
  virtual std::unique_ptr<OpenDir> open_dir(const std::string& path) = 0;
  virtual bool make_dir(const std::string& path) = 0;
  /// One rename: replaces a file or a link at `to` (the link itself, not its target).
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  /// One rename that never replaces: `taken` (and nothing moved) when an entry is at `to`.
  virtual NewName rename_new(const std::string& from, const std::string& to) = 0;
  /// Removes a file, a link or an empty directory.
  virtual bool remove(const std::string& path) = 0;
  /// Removes a file or a link, never a directory.
  virtual bool remove_file(const std::string& path) = 0;
  /// Removes a directory and everything below it without following links; true when it has
  /// gone (or was never there).  A directory in it that this process may not write gets the
  /// owner's write permission first, where this process may give it.
  virtual bool remove_tree(const std::string& path) = 0;
  virtual bool write_file(const std::string& path, std::string_view data) = 0;
  virtual bool copy_file(const std::string& from, const std::string& to) = 0;
  /// Creates the file only when no entry of that name is there (not even a link that leads
  /// nowhere), holding `data`.  True once the file is there, even when writing `data` then
  /// fails: it counts from its creation.
  virtual bool create_new(const std::string& path, std::string_view data) = 0;
  /// The file created, or emptied when it is there, and opened for writing; nullptr when it
  /// cannot be.
  virtual std::unique_ptr<FileWriter> open_write(const std::string& path) = 0;
  /// The regular file (links followed) opened for reading, or nullptr for anything else or
  /// when it cannot be opened.  A FIFO, a device or a socket is never waited for: it is opened
  /// without blocking and refused once it shows what it is.
  virtual std::unique_ptr<FileReader> open_regular(const std::string& path) = 0;
  /// Hands every line of the regular file to `line` as it is read (host/line_reader.h: a line
  /// feed ends a line, a carriage return before it is dropped); false when the file cannot be
  /// opened or a read fails.
  bool read_lines(const std::string& path, const std::function<void(std::string_view)>& line);
  /// True for a regular file (links followed) that this process may execute.
  virtual bool executable(const std::string& path) = 0;
  /// Tries what attaching the file to standard output (`output`) or input does: opening it
  /// (output: created, and truncated unless `append`), duplicating the handle and finding its
  /// size.  Opening for output creates or truncates the file as the redirection would; a FIFO
  /// that no program reads counts as a file that cannot be opened, not one to wait for.
  virtual RedirectCheck check_redirect(const std::string& path, bool output, bool append) = 0;
  /// Takes a lock on the directory itself without waiting, held until the returned lock goes
  /// or the process ends, however it ends; it leaves no file behind.  A directory that cannot
  /// be opened or locked at all gives no lock and no refusal.
  virtual DirLock lock_directory(const std::string& dir) = 0;
  /// The path with every symbolic link, "." and ".." resolved; nullopt when it names nothing.
  virtual std::optional<std::string> real_path(const std::string& path) = 0;
  /// The process's current directory; "/" when it cannot be told.
  virtual std::string current_dir() = 0;
  /// Makes `dir` the process's current directory.
  virtual bool change_dir(const std::string& dir) = 0;
  /// Flushes one file or directory to disk.
  virtual bool sync(const std::string& path) = 0;
  /// The mode of the regular file (links followed); nothing for anything else.
  virtual std::optional<FileMode> mode_of(const std::string& path) = 0;
  /// Gives the file `to` what a file that replaces one of mode `like` keeps of it: its
  /// permission bits, its group and, where this program may (as root), its owner.  Without
  /// `like`, `to` gets 0666 less the umask, and the group of its directory when that
  /// directory is set-group-ID.  False when a change that was due failed.
  virtual bool take_mode(const std::optional<FileMode>& like, const std::string& to) = 0;
  /// Flushes the whole file system that holds `path`.
  virtual bool sync_file_system(const std::string& path) = 0;
  /// Writes the empty file `probe` again and again, a little apart, until the file system
  /// gives it a change time after `time_ns`, so that whatever changes from now on gets a later
  /// change time than `time_ns`; false when its clock has not moved on within two seconds, and
  /// at once when `time_ns` lies further ahead of the clock than that (a change time stamped
  /// before the clock was set back).
  virtual bool write_later_than(const std::string& probe, int64_t time_ns) = 0;
  /// The time the file system stamps on a change made now.
  virtual int64_t now_ns() = 0;
  /// The step of the clock that stamps those times.
  virtual int64_t stamp_tick_ns() = 0;
  /// Returns once now_ns() has passed `time_ns`.
  virtual void wait_until_ns(int64_t time_ns) = 0;

  /// Sets the modification time of the entry itself (a link's own, not its target's).
  virtual bool set_modified(const std::string& path, int64_t time_ns) = 0;
  /// The target of a symbolic link; empty when `path` is none.
  virtual std::string read_link(const std::string& path) = 0;
  /// Puts a symbolic link to `target` in the place of the link at `path`, with its time; for
  /// a directory no other program uses, as the name is without a link for a moment.
  virtual bool replace_link(const std::string& path, const std::string& target) = 0;
  /// A new symbolic link at `path` to `target`, byte for byte, with the modification time
  /// `time_ns`; false when an entry is there or it cannot be made.
  virtual bool make_link(const std::string& path, const std::string& target, int64_t time_ns) = 0;
  /// A new name `path` of the file `existing` (never a link's target); false when an entry is
  /// there or it cannot be made.
  virtual bool make_hard_link(const std::string& existing, const std::string& path) = 0;
  /// True when this process may give files to any owner (so unpacking may restore owners).
  virtual bool sets_any_owner() = 0;
};

}  // namespace quelm
