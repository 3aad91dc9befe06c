// The POSIX realisation of the storage operations.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "host/dos_files.h"
#include "host/posix_host.h"

namespace quelm {
namespace {

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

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

int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

EntryStat entry_stat(const struct stat& st) {
  EntryStat out;
  out.size = static_cast<int64_t>(st.st_size);
  out.inode = static_cast<uint64_t>(st.st_ino);
  out.modified_ns = nanoseconds(st.st_mtim);
  out.changed_ns = nanoseconds(st.st_ctim);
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

class PosixStorage : public Storage {
 public:
  EntryStat stat(const std::string& path) override {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {};
    return entry_stat(st);
  }

  std::vector<DirEntry> list_entries(const std::string& dir) override {
    std::vector<DirEntry> out;
    std::unique_ptr<DIR, int (*)(DIR*)> open(opendir(dir.c_str()), closedir);
    if (!open) return out;
    const int fd = dirfd(open.get());
    while (const dirent* entry = readdir(open.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // Relative to the open directory: one look-up of one name, whatever the path's depth.
      if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      out.push_back({std::string(name), entry_stat(st)});
    }
    return out;
  }

  bool make_dir(const std::string& path) override { return mkdir(path.c_str(), 0777) == 0; }

  bool rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0;
  }

  NewName rename_new(const std::string& from, const std::string& to) override {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return NewName::moved;
    }
    if (errno == EEXIST) return NewName::taken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return NewName::failed;
    // A file system that cannot rename without replacing (NFS, some FUSE ones): look first.
    if (stat(to).type != EntryType::none) return NewName::taken;
    return rename(from, to) ? NewName::moved : NewName::failed;
  }

  bool remove(const std::string& path) override {
    if (unlink(path.c_str()) == 0) return true;
    return (errno == EISDIR || errno == EPERM) && rmdir(path.c_str()) == 0;
  }

  bool remove_tree(const std::string& path) override {
    const EntryStat found = stat(path);
    if (found.type == EntryType::none) return true;
    if (found.type == EntryType::directory) {
      for (const std::string& name : list_host_dir(path)) remove_tree(path + "/" + name);
      return rmdir(path.c_str()) == 0;
    }
    return unlink(path.c_str()) == 0;
  }

  bool write_file(const std::string& path, std::string_view data) override {
    const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    const bool written = write_all(fd, data.data(), data.size());
    return close(fd) == 0 && written;
  }

  bool copy_file(const std::string& from, const std::string& to) override {
    const int in = open_retrying(from, O_RDONLY);
    if (in < 0) return false;
    const int out = open_retrying(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    bool copied = out >= 0;
    char buffer[65536];
    while (copied) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        copied = n == 0;
        break;
      }
      copied = write_all(out, buffer, static_cast<size_t>(n));
    }
    close(in);
    if (out >= 0 && close(out) != 0) copied = false;
    return copied;
  }

  bool read_lines(const std::string& path,
                  const std::function<void(std::string_view)>& line) override {
    const int fd = open_retrying(path, O_RDONLY);
    if (fd < 0) return false;
    std::string pending;
    char buffer[65536];
    bool ok = true;
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view text(pending.data() + start, end - start);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        line(text);
      }
      pending.erase(0, start);
    }
    close(fd);
    if (ok && !pending.empty()) line(pending);
    return ok;
  }

  bool sync(const std::string& path) override { return on_open(path, fsync); }
  bool sync_file_system(const std::string& path) override { return on_open(path, syncfs); }

 private:
  /// `call` on the file or directory opened for reading.
  static bool on_open(const std::string& path, int (*call)(int)) {
    const int fd = open_retrying(path, O_RDONLY);
    if (fd < 0) return false;
    const bool done = call(fd) == 0;
    close(fd);
    return done;
  }

  bool write_later_than(const std::string& probe, int64_t time_ns) override {
    // Time stamps come from a clock that moves in ticks of a few milliseconds (a second on
    // some file systems).
    for (int tries = 0; tries < 2000; ++tries) {
      if (!write_file(probe, {})) return false;
      const EntryStat written = stat(probe);
      if (written.modified_ns > time_ns && written.changed_ns > time_ns) return true;
      const timespec pause{0, 1'000'000};
      nanosleep(&pause, nullptr);
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Storage> make_posix_storage() {
  return std::make_unique<PosixStorage>();
}

}  // namespace quelm
