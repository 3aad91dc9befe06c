#pragma once
// Memory and memory-manager probes.  A DOS machine answers these through interrupts 21h, 2Fh
// and 67h and the device drivers; this host has none of those services and answers absent.
// Tests use a fake that answers as a DOS machine would.
//
// The calls below are register-level: they hand over the registers a DOS program would load
// and give back the registers as the service leaves them.  What the answers mean is decided by
// the survey (survey/probes.h).  Every call has a body that answers as a machine on which no
// memory service is loaded, so a host without them only implements the two amounts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelm {

/// The general registers and ES as a DOS service call takes and returns them.
struct ProbeRegisters {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t si = 0;
  uint16_t di = 0;
  uint16_t es = 0;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx & 0xFF); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx & 0xFF); }
  bool operator==(const ProbeRegisters&) const = default;
};

/// A DOS file handle.
using DosHandle = uint16_t;

class MemoryProbes {
 public:
  virtual ~MemoryProbes() = default;
  /// Bytes available to a new program (the largest free DOS memory block).
  virtual int64_t free_memory() = 0;
  /// Free bytes in the command interpreter's environment block (16-bit on DOS).
  virtual int64_t free_environment() = 0;

  /// Multiplex interrupt 2Fh.  With nothing hooked into it the registers come back unchanged.
  virtual ProbeRegisters interrupt_2fh(const ProbeRegisters& in) { return in; }
  /// Interrupt 67h (expanded memory and VCPI).  With no driver behind the vector the
  /// registers come back unchanged.
  virtual ProbeRegisters interrupt_67h(const ProbeRegisters& in) { return in; }
  /// DOS interrupt 21h; the survey issues only the set-date call (AH=2Bh) with a date no
  /// calendar has, which DOS rejects with AL=FFh unless a multitasker takes the call.
  virtual ProbeRegisters interrupt_21h(const ProbeRegisters& in) {
    ProbeRegisters out = in;
    out.ax = static_cast<uint16_t>(out.ax | 0x00FF);
    return out;
  }
  /// A far call to a driver entry point that an interrupt handed out (segment:offset).
  /// With no driver there the registers come back unchanged.
  virtual ProbeRegisters far_call(uint16_t /*segment*/, uint16_t /*offset*/,
                                  const ProbeRegisters& in) {
    return in;
  }
  /// The byte at `offset` of the segment that interrupt vector `vector` points into.
  virtual uint8_t vector_segment_byte(int /*vector*/, uint16_t /*offset*/) { return 0; }

  /// DOS open (read-only) of a file or device name; nothing when the open fails.
  virtual std::optional<DosHandle> open_read_only(std::string_view /*name*/) {
    return std::nullopt;
  }
  /// IOCTL 4400h, device information: the word DX returns; nothing when the call fails.
  virtual std::optional<uint16_t> device_information(DosHandle /*handle*/) { return std::nullopt; }
  /// DOS close.
  virtual void close_handle(DosHandle /*handle*/) {}

  /// The processor's FLAGS after `flags` was loaded into them and read back.  The body
  /// answers as a processor of the 486 class or later: bit 1 always set, bits 3, 5 and 15
  /// always clear, everything else as loaded.
  virtual uint16_t flags_after_load(uint16_t flags) {
    return static_cast<uint16_t>((flags & 0x7FD5) | 0x0002);
  }
  /// EFLAGS after `eflags` was loaded and read back (asked only of a 386 or later).
  virtual uint32_t eflags_after_load(uint32_t eflags) { return (eflags & 0x00247FD5u) | 0x0002u; }
  /// A 16-bit shift left of `value` by `count` places as the processor performs it (from the
  /// 186 on the count is taken modulo 32).
  virtual uint16_t shift_left_16(uint16_t value, uint8_t count) {
    const int places = count & 31;
    return places >= 16 ? uint16_t{0} : static_cast<uint16_t>(value << places);
  }
};

}  // namespace quelm
