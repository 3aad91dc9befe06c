#pragma once
// Memory and memory-manager probes.  A DOS machine answers these through interrupts 21h, 2Fh
// and 67h and the device drivers; this host has none of those services and answers absent.
// Tests use a fake that answers as a DOS machine would.

#include <cstdint>

namespace quelm {

class MemoryProbes {
 public:
  virtual ~MemoryProbes() = default;
  /// Bytes available to a new program (the largest free DOS memory block).
  virtual int64_t free_memory() = 0;
  /// Free bytes in the command interpreter's environment block (16-bit on DOS).
  virtual int64_t free_environment() = 0;
};

}  // namespace quelm
