#pragma once

#include <cstdint>
#include <string>

namespace quelm {

/// Free space of a file system.  Abstract so that tests can pretend any amount.
class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  /// Bytes free for an ordinary user on the file system that holds `host_dir`; -1 when unknown.
  virtual int64_t free_bytes(const std::string& host_dir) = 0;
};

}  // namespace quelm
