#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelm {

/// What a directory is, however a path reaches it (a bind mount, a link, another spelling).
struct DirIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  /// On a file system the kernel makes up rather than stores (proc, sysfs, cgroup, devpts,
  /// debugfs and the like); tmpfs stores files and is none.
  bool pseudo = false;
  /// The same directory: the same device and inode.
  bool same_as(const DirIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

/// Free space and identity of file systems.  Abstract so that tests can pretend any amount.
class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  /// Bytes free for an ordinary user on the file system that holds `host_dir`; -1 when unknown.
  virtual int64_t free_bytes(const std::string& host_dir) = 0;
  /// The directory at `host_path` (links followed); nullopt when no directory is there.
  virtual std::optional<DirIdentity> identify(const std::string& host_path) = 0;
};

}  // namespace quelm
