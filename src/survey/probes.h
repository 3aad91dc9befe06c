#pragma once
// The survey's decisions on the raw answers of the memory services (host/probes.h): which
// services are loaded, what they report free, and their version texts.  Each probe asks only
// the calls its service defines and reads nothing else.

#include <cstdint>
#include <string>
#include <string_view>

namespace quelm {

class MemoryProbes;

/// "M.m": major in decimal, a point, the minor in decimal without a leading zero.
std::string version_text_short(int major, int minor);
/// "M.mm": major in decimal, a point, the minor in decimal with two digits (2, 4 gives 2.04).
std::string version_text_two_digits(int major, int minor);
/// A byte read as two BCD digits (45h gives 45).
int bcd_value(uint8_t byte);

/// 86, 186, 286, 386 or 486, from the processor's flag and shift behaviour.
int processor_type(MemoryProbes& probes);

/// 2Fh AX=4300h answers AL=80h.
bool probe_xms(MemoryProbes& probes);
/// XMS function 08h: total free kilobytes (DX) in bytes.
int64_t xms_free_bytes(MemoryProbes& probes);
/// XMS function 00h: the version word, its low byte as BCD without a leading zero (3.0).
std::string xms_version(MemoryProbes& probes);
/// XMS function 00h: the revision word, its low byte as BCD with two digits (2.05).
std::string xms_revision(MemoryProbes& probes);

/// "EMMXXXX0" at offset 0Ah of the segment of interrupt vector 67h.
bool probe_ems(MemoryProbes& probes);
/// 67h AH=42h: unallocated pages (BX) x 16384 when AH answers 0, else 0.
int64_t ems_free_bytes(MemoryProbes& probes);
/// 67h AH=46h: AL in BCD, one digit on each side of the point (40h gives 4.0).
std::string ems_version(MemoryProbes& probes);

/// 67h AX=DE00h answers AX=0.
bool probe_vcpi(MemoryProbes& probes);
/// The same call: BH, a point, BL with two digits.
std::string vcpi_version(MemoryProbes& probes);

/// 2Fh AX=1687h answers AX=0.
bool probe_dpmi(MemoryProbes& probes);
/// The same call: DH, a point, DL with two digits (0, 90 gives 0.90).
std::string dpmi_version(MemoryProbes& probes);

/// The set-date call AX=2B01h, CX=4445h, DX=5351h answers AL other than FFh.
bool probe_desqview(MemoryProbes& probes);
/// The same call: BH, a point, BL with two digits.
std::string desqview_version(MemoryProbes& probes);

/// The decision sequence on 2Fh: 160Ah, 1600h, 4680h, 4B02h, 1605h, then 1606h.
bool probe_windows(MemoryProbes& probes);
/// 3.10 when 2Fh AX=160Ah answers AX=0, otherwise 3.00.
std::string windows_version(MemoryProbes& probes);

/// The device opens read-only and IOCTL 4400h reports bit 7 (a device); the handle is closed.
bool probe_device(MemoryProbes& probes, std::string_view device_name);
bool probe_qemm(MemoryProbes& probes);
bool probe_386max(MemoryProbes& probes);
/// 67h AH=3Fh, CX=5145h, DX=4D4Dh gives the entry point; AH=03h there gives BX as BCD with
/// two digits; 0.00 when the first call fails.
std::string qemm_version(MemoryProbes& probes);

/// A 386 or later, EMS present, and "MICROSOFT" in the zero-terminated text at offset 14h of
/// the segment of interrupt vector 67h.
bool probe_microsoft_emm(MemoryProbes& probes);

}  // namespace quelm
