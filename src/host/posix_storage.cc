// The POSIX realisation of the storage operations.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/posix_host.h"

namespace quelm {
// Carries out the storage operations with Linux system calls, either by path through the Storage
// object or by name below a directory held open, which stays the same directory even when its path
// is renamed. The reader, writer, lock and open-directory objects own their descriptors and close
// them when destroyed. Failures come back as false, a null pointer, an empty value or an entry of
// type none. A writer gathers small pieces, so its outcome is known only after close(). The
// assertion ties kLongestPath to PATH_MAX, which also counts the terminating null.
static_assert(kLongestPath + 1 == PATH_MAX);
namespace {

/// Copies all of `in` to `out` with copy_file_range; false, with nothing written, where the
/// kernel or the file systems do not offer it, so that the caller copies by hand.  `copied`
/// is false when the copy failed part way.
bool copy_in_kernel(int in, int out, bool* copied) {
  // The null offsets make the kernel advance both file positions, so each round goes on where the
  // last one stopped, by at most 1 GiB, until a call returns 0 at the end of the input.
  for (bool first = true;; first = false) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    // These errors mean "not offered" only on the first call. After that, bytes may already be in
    // the output, and a copy by hand would start in the middle.
    if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                  errno == EBADF)) {
      return false;
    }
    *copied = false;
    // True says only that the caller must not copy by hand; whether the copy succeeded is in
    // `copied`, which the caller sets to true beforehand.
    return true;
  }
}

// Opens with O_CLOEXEC added, so that no program started later inherits the descriptor, and tries
// again when a signal interrupts the call. On failure it returns -1 with errno from the last try.
int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the other
// 6. A result of 0 counts as failure, so the loop cannot spin without progress; empty data
// succeeds without a call.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2,000,000,005.
int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

EntryStat entry_stat(const struct stat& st) {
  EntryStat out;
  out.size = static_cast<int64_t>(st.st_size);
  out.inode = static_cast<uint64_t>(st.st_ino);
  out.modified_ns = nanoseconds(st.st_mtim);
  out.changed_ns = nanoseconds(st.st_ctim);
  // The whole st_mode is kept, file type bits included: special_type() tells FIFOs and sockets
  // apart by them. Code that wants only permissions masks with 07777.
  out.mode = static_cast<uint32_t>(st.st_mode);
  out.links = static_cast<uint32_t>(st.st_nlink);
  out.owner = static_cast<uint32_t>(st.st_uid);
  out.group = static_cast<uint32_t>(st.st_gid);
  if (S_ISREG(st.st_mode)) {
    out.type = EntryType::file;
  } else if (S_ISDIR(st.st_mode)) {
    out.type = EntryType::directory;
  } else if (S_ISLNK(st.st_mode)) {
    out.type = EntryType::link;
  } else {
    out.type = EntryType::other;
  }
  return out;
}

// Reads from a descriptor it owns. read() returns 0 both at the end of the file and on an error,
// so a caller has to ask failed() to tell them apart; once set, that flag stays set.
class PosixFileReader final : public FileReader {
 public:
  explicit PosixFileReader(int fd) : fd_(fd) {}
  ~PosixFileReader() override { close(fd_); }
  PosixFileReader(const PosixFileReader&) = delete;
  PosixFileReader& operator=(const PosixFileReader&) = delete;

  size_t read(char* buffer, size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed_ = true;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }
  bool failed() const override { return failed_; }

 private:
  int fd_;
  bool failed_ = false;
};

// Gathers small writes and hands them to the kernel in larger pieces. The first failure sticks in
// ok_: later writes return false without touching the file, and close() reports it too.
class PosixFileWriter final : public FileWriter {
 public:
  explicit PosixFileWriter(int fd) : fd_(fd) {}
  ~PosixFileWriter() override { close(); }
  PosixFileWriter(const PosixFileWriter&) = delete;
  PosixFileWriter& operator=(const PosixFileWriter&) = delete;

  bool write(std::string_view data) override {
    if (!ok_) return false;
    // What is gathered goes out before anything that would overflow it, which keeps the bytes in
    // order. With 60000 held and 10000 arriving, the 60000 are written and the 10000 gathered.
    if (gathered_.size() + data.size() > kGather) ok_ = hand_on();
    // A piece of at least kGather bytes skips the buffer, which is empty by now: any held byte
    // would have pushed the sum over the limit above.
    if (ok_ && data.size() >= kGather) return ok_ = write_all(fd_, data.data(), data.size());
    if (ok_) gathered_.append(data);
    return ok_;
  }

  // Hands on the rest and closes the descriptor even after an earlier failure. A second call, such
  // as the destructor's, finds fd_ at -1 and only repeats the result.
  bool close() override {
    if (fd_ < 0) return ok_;
    ok_ = hand_on() && ok_;
    ok_ = ::close(fd_) == 0 && ok_;
    fd_ = -1;
    return ok_;
  }

 private:
  static constexpr size_t kGather = 65536;
  bool hand_on() {
    const bool written = ok_ && write_all(fd_, gathered_.data(), gathered_.size());
    // Cleared after a failure as well; ok_ then keeps these bytes from being tried again.
    gathered_.clear();
    return written;
  }
  int fd_;
  bool ok_ = true;
  std::string gathered_;
};

// The kernel drops the lock with the descriptor, also when the process ends.
class PosixDirLock final : public HeldLock {
 public:
  explicit PosixDirLock(int fd) : fd_(fd) {}
  ~PosixDirLock() override { close(fd_); }
  PosixDirLock(const PosixDirLock&) = delete;
  PosixDirLock& operator=(const PosixDirLock&) = delete;

 private:
  int fd_;
};

class PosixOpenDir final : public OpenDir {
 public:
  /// The directory open as `fd`; nullptr (and `fd` closed) when it cannot be read as one.
  static std::unique_ptr<OpenDir> from(int fd) {
    if (fd < 0) return nullptr;
    // On success the stream takes over the descriptor, and closedir() closes it; on failure it is
    // still ours to close.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      return nullptr;
    }
    return std::make_unique<PosixOpenDir>(dir);
  }
  // fd_ is borrowed from the stream for the calls relative to the directory, and must not be
  // closed on its own.
  explicit PosixOpenDir(DIR* dir) : dir_(dir), fd_(dirfd(dir)) {}
  ~PosixOpenDir() override { closedir(dir_); }
  PosixOpenDir(const PosixOpenDir&) = delete;
  PosixOpenDir& operator=(const PosixOpenDir&) = delete;

  EntryStat self() override {
    struct stat st;
    return fstat(fd_, &st) == 0 ? entry_stat(st) : EntryStat{};
  }

  std::vector<DirEntry> entries() override {
    std::vector<DirEntry> out;
    // Starts from the beginning again, so that the listing can be asked for more than once on the
    // same open directory.
    rewinddir(dir_);
    while (const dirent* entry = readdir(dir_)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // Links are described themselves, not followed. An entry that cannot be looked at, for
      // instance because it was removed since readdir() named it, is left out.
      if (fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      out.push_back({std::string(name), entry_stat(st)});
    }
    return out;
  }

  EntryStat stat(const std::string& name) override {
    struct stat st;
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return entry_stat(st);
  }

  std::unique_ptr<OpenDir> open_dir(const std::string& name) override {
    int fd = -1;
    do {
      // O_NOFOLLOW refuses a link in place of the directory, so a descent by way of open_dir()
      // does not leave the tree through one.
      fd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return from(fd);
  }

  bool remove_file(const std::string& name) override { return unlinkat(fd_, name.c_str(), 0) == 0; }
  bool remove_dir(const std::string& name) override {
    return unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
  }
  bool may_read(const std::string& name, bool directory) override {
    // A directory needs search permission as well as read: its names could be listed without it,
    // but its entries not reached. AT_EACCESS asks for the effective user, the one that opening a
    // file is judged by.
    return faccessat(fd_, name.c_str(), directory ? R_OK | X_OK : R_OK, AT_EACCESS) == 0;
  }
  // Changed through a descriptor of the file itself: fchmodat would follow a link that took
  // the name since the file was seen.  The opening neither waits on a FIFO nor takes a
  // terminal; anything but a regular file is refused once it shows what it is.
  EntryStat clear_set_id(const std::string& name) override {
    int fd = -1;
    do {
      fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {};
    struct stat st;
    bool cleared = fstat(fd, &st) == 0;
    if (cleared && !S_ISREG(st.st_mode)) {
      errno = EINVAL;
      cleared = false;
    }
    // Only the two set-ID bits go: 04755 becomes 0755. The second fstat makes the returned entry
    // show the new mode and change time.
    cleared = cleared && fchmod(fd, st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID}) == 0 &&
              fstat(fd, &st) == 0;
    // close() may overwrite errno, so the reason for a failure is carried across it for the
    // caller.
    const int error = errno;
    close(fd);
    errno = error;
    return cleared ? entry_stat(st) : EntryStat{};
  }
  bool set_permissions(uint32_t bits) override { return fchmod(fd_, bits & 07777) == 0; }

 private:
  DIR* dir_;
  int fd_;
};

// Every look at an entry goes through fstatat, the call the directory listing makes, so that
// the times seen at one moment compare with those seen at another: a library loaded before
// this program (one that shifts the clock, for instance) may answer lstat and stat otherwise.
class PosixStorage : public Storage {
 public:
  EntryStat stat(const std::string& path) override {
    struct stat st;
    if (fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return entry_stat(st);
  }

  // Unlike stat(), looks through links at what they lead to, and adds the device, since an inode
  // number is unique only within its file system.
  Followed follow(const std::string& path) override {
    struct stat st;
    if (fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0) return {};
    return {entry_stat(st), static_cast<uint64_t>(st.st_dev)};
  }

  std::vector<DirEntry> list_entries(const std::string& dir) override {
    const std::unique_ptr<OpenDir> open = open_dir(dir);
    return open ? open->entries() : std::vector<DirEntry>{};
  }

  // Reads names alone, without a look at each entry. The list is complete before it is returned,
  // so a caller may remove entries while going through it. A directory that cannot be opened gives
  // an empty list.
  std::vector<std::string> list_names(const std::string& dir) override {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> open(opendir(dir.c_str()), closedir);
    if (!open) return names;
    while (const dirent* entry = readdir(open.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
  }

  std::unique_ptr<OpenDir> open_dir(const std::string& path) override {
    return PosixOpenDir::from(open_retrying(path, O_RDONLY | O_DIRECTORY));
  }

  bool make_dir(const std::string& path) override { return mkdir(path.c_str(), 0777) == 0; }

  bool rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0;
  }

  NewName rename_new(const std::string& from, const std::string& to) override {
    // With RENAME_NOREPLACE the kernel checks for the name and moves the file in one step.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return NewName::moved;
    }
    if (errno == EEXIST) return NewName::taken;
    // These three errors mean that the flag is not supported here; with any other, a plain rename
    // is not tried.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return NewName::failed;
    // A file system that cannot rename without replacing (NFS, some FUSE ones): look first.
    if (stat(to).type != EntryType::none) return NewName::taken;
    return rename(from, to) ? NewName::moved : NewName::failed;
  }

  bool remove(const std::string& path) override {
    if (unlink(path.c_str()) == 0) return true;
    // unlink() refuses a directory with EISDIR on Linux and with EPERM by POSIX; only then is
    // rmdir() tried, which removes just an empty one.
    return (errno == EISDIR || errno == EPERM) && rmdir(path.c_str()) == 0;
  }

  // Removes depth first; links are unlinked and not followed. A path where nothing is found counts
  // as removed.
  bool remove_tree(const std::string& path) override {
    const EntryStat found = stat(path);
    if (found.type == EntryType::none) return true;
    if (found.type == EntryType::directory) {
      // Its entries go only where it may be written; a link that took its name since is
      // neither opened nor changed.
      if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        const int fd = open_retrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (const std::unique_ptr<OpenDir> dir = PosixOpenDir::from(fd)) make_writable(*dir);
      }
      // The results for the entries need no check: if one of them stays, the rmdir() below fails
      // and reports it.
      for (const std::string& name : list_names(path)) remove_tree(path + "/" + name);
      return rmdir(path.c_str()) == 0;
    }
    return unlink(path.c_str()) == 0;
  }

  bool remove_file(const std::string& path) override { return unlink(path.c_str()) == 0; }

  bool write_file(const std::string& path, std::string_view data) override {
    const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    const bool written = write_all(fd, data.data(), data.size());
    // close() comes first in the condition, so that the descriptor is released even when the write
    // failed; it can also report a late write error.
    return close(fd) == 0 && written;
  }

  bool copy_file(const std::string& from, const std::string& to) override {
    const int in = open_retrying(from, O_RDONLY);
    if (in < 0) return false;
    const int out = open_retrying(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    bool copied = out >= 0;
    // Shared blocks where the file system has them, else a copy the kernel (or a network file
    // system's server) makes; the bytes pass through here only where neither is offered.
    if (copied && (ioctl(out, FICLONE, in) == 0 || copy_in_kernel(in, out, &copied))) {
      // A shared copy leaves `copied` true, while the kernel's copy may have set it to false after
      // a failure part way.
      close(in);
      return close(out) == 0 && copied;
    }
    char buffer[65536];
    while (copied) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // 0 is the end of the input and makes the copy a success; a negative result is a read
        // error.
        copied = n == 0;
        break;
      }
      copied = write_all(out, buffer, static_cast<size_t>(n));
    }
    close(in);
    if (out >= 0 && close(out) != 0) copied = false;
    return copied;
  }

  bool create_new(const std::string& path, std::string_view data) override {
    // O_EXCL makes the call fail if the name exists, even as a dangling link, so of several
    // callers just one creates the file.
    const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return false;
    write_all(fd, data.data(), data.size());
    close(fd);
    return true;
  }

  std::unique_ptr<FileWriter> open_write(const std::string& path) override {
    const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFileWriter>(fd);
  }

  std::unique_ptr<FileReader> open_regular(const std::string& path) override {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is checked on the descriptor,
    // so it is that of the very file opened.
    const int fd = open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return nullptr;
    }
    return std::make_unique<PosixFileReader>(fd);
  }

  bool executable(const std::string& path) override {
    struct stat st;
    // The type has to be checked as well, because X_OK on a directory means that it may be
    // searched.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  }

  // Goes through the steps of a redirection (open, duplicate, fstat) and reports the one that
  // failed. The open is real: for output, a missing file is created, and an existing one is
  // emptied unless `append` is set.
  RedirectCheck check_redirect(const std::string& path, bool output, bool append) override {
    const int flags = output ? O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_NONBLOCK |
                                   O_NOCTTY | O_CLOEXEC
                             : O_RDONLY | O_CLOEXEC;
    const int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return RedirectCheck::cannot_open;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      return RedirectCheck::cannot_open;
    }
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      close(fd);
      return RedirectCheck::dup_failed;
    }
    const RedirectCheck result =
        fstat(copy, &st) == 0 ? RedirectCheck::ok : RedirectCheck::call_failed;
    close(copy);
    close(fd);
    return result;
  }

  DirLock lock_directory(const std::string& dir) override {
    DirLock lock;
    const int fd = open_retrying(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return lock;
    int result = 0;
    do {
      // LOCK_NB returns at once with EWOULDBLOCK when another holder has the lock. The lock
      // belongs to the open file description, so a forked process that keeps a copy of the
      // descriptor keeps the lock too.
      result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      lock.held_elsewhere = errno == EWOULDBLOCK;
      close(fd);
      return lock;
    }
    lock.held = std::make_unique<PosixDirLock>(fd);
    return lock;
  }

  std::optional<std::string> real_path(const std::string& path) override {
    // With a null buffer realpath() allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr), free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
  }

  std::string current_dir() override {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
  }

  bool change_dir(const std::string& dir) override { return chdir(dir.c_str()) == 0; }

  bool sync(const std::string& path) override { return on_open(path, fsync); }
  bool sync_file_system(const std::string& path) override { return on_open(path, syncfs); }

  std::optional<FileMode> mode_of(const std::string& path) override {
    struct stat st {};
    if (fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileMode{static_cast<uint32_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
  }

  // Gives `to` the mode and group in `like`, or, without one, those that a newly created file
  // would get there.
  bool take_mode(const std::optional<FileMode>& like, const std::string& to) override {
    if (like) {
      // Only root may give a file away; -1 leaves the owner as it is. An EPERM from the chown is
      // accepted, since an ordinary user cannot set a group they do not belong to.
      const uid_t owner = geteuid() == 0 ? like->owner : static_cast<uid_t>(-1);
      // The group first: a change of owner or group may clear the set-ID bits.
      const bool grouped = chown(to.c_str(), owner, like->group) == 0 || errno == EPERM;
      return chmod(to.c_str(), like->bits) == 0 && grouped;
    }
    // umask() can be read only by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644 below.
    const mode_t mask = umask(0);
    umask(mask);
    const size_t slash = to.find_last_of('/');
    // The slash is kept so that "/a" gives "/" and not an empty path; a bare name gives ".".
    const std::string dir = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    struct stat in {};
    bool grouped = true;
    // In a directory with the set-group-ID bit, new files take the directory's group instead of
    // the process's.
    if (::stat(dir.c_str(), &in) == 0 && (in.st_mode & S_ISGID) != 0) {
      grouped = chown(to.c_str(), static_cast<uid_t>(-1), in.st_gid) == 0;
    }
    return chmod(to.c_str(), 0666 & ~mask) == 0 && grouped;
  }

 private:
  /// `call` on the file or directory opened for reading.
  static bool on_open(const std::string& path, int (*call)(int)) {
    // A directory can be opened only for reading, and fsync and syncfs accept such a descriptor.
    const int fd = open_retrying(path, O_RDONLY);
    if (fd < 0) return false;
    const bool done = call(fd) == 0;
    close(fd);
    return done;
  }

  // Rewrites the probe file, with a 1 ms pause after each try, until its change time is later than
  // `time_ns`: anything stamped after that is later as well.
  bool write_later_than(const std::string& probe, int64_t time_ns) override {
    // Time stamps come from a clock that moves in ticks of a few milliseconds (a second on
    // some file systems, two on FAT).
    constexpr int64_t kLongestWait = 3'000'000'000;
    // A time more than three seconds ahead is given up at once, before the probe is written.
    if (time_ns - now_ns() > kLongestWait) return false;
    for (int tries = 0; tries < 2000; ++tries) {
      if (!write_file(probe, {})) return false;
      if (stat(probe).changed_ns > time_ns) return true;
      const timespec pause{0, 1'000'000};
      nanosleep(&pause, nullptr);
    }
    return false;
  }

  int64_t now_ns() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
  }

  int64_t stamp_tick_ns() override {
    timespec tick{};
    // The step of the coarse real-time clock: a kernel that ticks 250 times a second gives
    // 4,000,000.
    clock_getres(CLOCK_REALTIME_COARSE, &tick);
    return nanoseconds(tick);
  }

  void wait_until_ns(int64_t time_ns) override {
    // One nanosecond more, so that the clock has passed `time_ns` on return and not just reached
    // it. As the target is absolute, an interrupted sleep resumes without growing longer.
    const int64_t wake = time_ns + 1;
    const timespec until{static_cast<time_t>(wake / 1'000'000'000),
                         static_cast<long>(wake % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }

  bool set_modified(const std::string& path, int64_t time_ns) override {
    // UTIME_OMIT leaves the access time alone; AT_SYMLINK_NOFOLLOW below stamps a link itself and
    // not its target.
    const timespec times[2] = {
        {0, UTIME_OMIT}, {static_cast<time_t>(time_ns / 1'000'000'000), time_ns % 1'000'000'000}};
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  }

  std::string read_link(const std::string& path) override {
    std::string target(4096, '\0');
    for (;;) {
      const ssize_t n = readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return {};
      // readlink() cuts a long target without an error, so a full buffer may hold only part of it:
      // 4096 bytes returned means another try with 8192.
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        return target;
      }
      target.resize(target.size() * 2);
    }
  }

  bool replace_link(const std::string& path, const std::string& target) override {
    // A link's target cannot be changed in place, so the link is made anew; its time is read
    // first, as it goes with the old link.
    const EntryStat old = stat(path);
    if (old.type != EntryType::link || unlink(path.c_str()) != 0) return false;
    return symlink(target.c_str(), path.c_str()) == 0 && set_modified(path, old.modified_ns);
  }

  bool make_link(const std::string& path, const std::string& target, int64_t time_ns) override {
    return symlink(target.c_str(), path.c_str()) == 0 && set_modified(path, time_ns);
  }

  bool make_hard_link(const std::string& existing, const std::string& path) override {
    // With flags 0, a symbolic link given as `existing` gets a second name itself, rather than its
    // target.
    return linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, path.c_str(), 0) == 0;
  }

  bool sets_any_owner() override { return geteuid() == 0; }
};

}  // namespace

// Returns the former permission bits only when it changed them, so a caller can put them back;
// nullopt covers a directory already writable by its owner, something else than a directory, and a
// failed change.
std::optional<uint32_t> make_writable(OpenDir& dir) {
  const EntryStat self = dir.self();
  if (self.type != EntryType::directory || (self.mode & kOwnerWrite) != 0) return std::nullopt;
  const uint32_t bits = self.mode & 07777;
  if (!dir.set_permissions(bits | kOwnerWrite)) return std::nullopt;
  return bits;
}

SpecialType special_type(const EntryStat& e) {
  if (e.type != EntryType::other) return SpecialType::none;
  if (S_ISFIFO(e.mode)) return SpecialType::fifo;
  if (S_ISSOCK(e.mode)) return SpecialType::socket;
  // Regular files, directories and links were ruled out by the type, FIFOs and sockets just above,
  // which leaves character and block devices.
  return SpecialType::device;
}

std::unique_ptr<Storage> make_posix_storage() {
  return std::make_unique<PosixStorage>();
}

}  // namespace quelm
