/*
 * Turns the raw register and memory answers of MemoryProbes into yes or no, byte counts and
 * version texts. No result is kept between calls, so a version function repeats the call that its
 * probe made. Most version and amount functions do not check that their service is there; callers
 * ask the matching probe first. The shared helpers at the top build the register sets and read the
 * expanded-memory driver's segment, and the formatting functions turn the numbers into text.
 */
#include "survey/probes.h"

#include <string_view>

#include "host/probes.h"
#include "texts/survey.h"

namespace quelm {

namespace {

constexpr int kEmsInterrupt = 0x67;
constexpr uint16_t kEmsSignatureOffset = 0x0A;
constexpr uint16_t kEmsDriverTextOffset = 0x14;

ProbeRegisters with_ax(uint16_t ax) {
  ProbeRegisters in;
  in.ax = ax;
  return in;
}

ProbeRegisters multiplex(MemoryProbes& probes, uint16_t ax) {
  return probes.interrupt_2fh(with_ax(ax));
}

/// Calls the XMS driver function `function` through the entry point that 2Fh AX=4310h hands
/// out in ES:BX.
ProbeRegisters xms_function(MemoryProbes& probes, uint8_t function) {
  // The entry point is fetched anew for each call and is meaningful only once probe_xms has said
  // yes. The function number belongs in AH, hence the shift: 08h becomes AX=0800h.
  const ProbeRegisters entry = multiplex(probes, 0x4310);
  return probes.far_call(entry.es, entry.bx, with_ax(static_cast<uint16_t>(function << 8)));
}

ProbeRegisters vcpi_call(MemoryProbes& probes) {
  return probes.interrupt_67h(with_ax(0xDE00));
}

ProbeRegisters dpmi_call(MemoryProbes& probes) {
  return multiplex(probes, 0x1687);
}

ProbeRegisters desqview_call(MemoryProbes& probes) {
  // CX and DX would be the year and the month and day of a set-date call. They form no valid date,
  // so plain DOS refuses them with AL=FFh and leaves the clock alone, while DESQview recognises
  // the letters and answers.
  ProbeRegisters in;
  in.ax = 0x2B01;
  in.cx = 0x4445;  // "DE"
  in.dx = 0x5351;  // "SQ"
  return probes.interrupt_21h(in);
}

/// True when the bytes of the segment of interrupt vector 67h from `offset` on equal `text`.
bool ems_segment_holds(MemoryProbes& probes, uint16_t offset, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto at = static_cast<uint16_t>(offset + i);
    if (probes.vector_segment_byte(kEmsInterrupt, at) != static_cast<uint8_t>(text[i])) {
      return false;
    }
  }
  return true;
}

/// The zero-terminated text from `offset` of the segment of interrupt vector 67h, up to the
/// end of the segment at most.
std::string ems_segment_text(MemoryProbes& probes, uint16_t offset) {
  std::string text;
  // The counter is wider than 16 bits so that it can pass FFFFh and end the loop; a uint16_t would
  // wrap to 0 and never stop in a segment without a zero byte.
  for (uint32_t at = offset; at <= 0xFFFF; ++at) {
    const uint8_t byte = probes.vector_segment_byte(kEmsInterrupt, static_cast<uint16_t>(at));
    if (byte == 0) break;
    text += static_cast<char>(byte);
  }
  return text;
}

}  // namespace

std::string version_text_short(int major, int minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

std::string version_text_two_digits(int major, int minor) {
  return std::to_string(major) + (minor < 10 ? ".0" : ".") + std::to_string(minor);
}

int bcd_value(uint8_t byte) {
  return (byte >> 4) * 10 + (byte & 0x0F);
}

// Tests from the oldest processor up, since each step relies on the earlier ones: the 32-bit flags
// may be loaded only once the 16-bit processors are ruled out.
int processor_type(MemoryProbes& probes) {
  // The 8086 and 186 families always read flag bits 12 to 15 as ones. The 186 uses only the low
  // five bits of a shift count, so 33 shifts by 1 and leaves FFFEh, where the 8086 shifts all 33
  // times and leaves 0.
  if ((probes.flags_after_load(0x0000) & 0xF000) == 0xF000) {
    return probes.shift_left_16(0xFFFF, 33) == 0 ? 86 : 186;
  }
  // A 286 in real mode keeps bits 12 to 14 clear whatever is loaded.
  if ((probes.flags_after_load(0x7000) & 0x7000) == 0) return 286;
  constexpr uint32_t kAlignmentCheck = uint32_t{1} << 18;
  const uint32_t cleared = probes.eflags_after_load(0);
  const uint32_t set = probes.eflags_after_load(kAlignmentCheck);
  // The alignment-check flag exists from the 486 on. Both loads are compared because a bit stuck
  // at either value must count as a 386.
  const bool toggles = (cleared & kAlignmentCheck) == 0 && (set & kAlignmentCheck) != 0;
  return toggles ? 486 : 386;
}

bool probe_xms(MemoryProbes& probes) {
  return multiplex(probes, 0x4300).al() == 0x80;
}

int64_t xms_free_bytes(MemoryProbes& probes) {
  return int64_t{xms_function(probes, 0x08).dx} * 1024;
}

std::string xms_version(MemoryProbes& probes) {
  // Only the low byte is decoded as BCD; AX=0351h gives "3.51".
  const ProbeRegisters out = xms_function(probes, 0x00);
  return version_text_short(out.ah(), bcd_value(out.al()));
}

std::string xms_revision(MemoryProbes& probes) {
  const ProbeRegisters out = xms_function(probes, 0x00);
  return version_text_two_digits(out.bh(), bcd_value(out.bl()));
}

// The vector's segment is that of the driver, whose device header holds its name at this offset.
// Reading memory avoids issuing interrupt 67h before a driver is known to be there.
bool probe_ems(MemoryProbes& probes) {
  return ems_segment_holds(probes, kEmsSignatureOffset, texts::ems_signature);
}

int64_t ems_free_bytes(MemoryProbes& probes) {
  const ProbeRegisters out = probes.interrupt_67h(with_ax(0x4200));
  // A failed call counts as nothing free. With AH=0, 64 pages give 1048576 bytes.
  return out.ah() == 0 ? int64_t{out.bx} * 16384 : 0;
}

std::string ems_version(MemoryProbes& probes) {
  const uint8_t version = probes.interrupt_67h(with_ax(0x4600)).al();
  return version_text_short(version >> 4, version & 0x0F);
}

bool probe_vcpi(MemoryProbes& probes) {
  return vcpi_call(probes).ax == 0;
}

std::string vcpi_version(MemoryProbes& probes) {
  const ProbeRegisters out = vcpi_call(probes);
  return version_text_two_digits(out.bh(), out.bl());
}

bool probe_dpmi(MemoryProbes& probes) {
  return dpmi_call(probes).ax == 0;
}

std::string dpmi_version(MemoryProbes& probes) {
  const ProbeRegisters out = dpmi_call(probes);
  return version_text_two_digits(out.dh(), out.dl());
}

bool probe_desqview(MemoryProbes& probes) {
  return desqview_call(probes).al() != 0xFF;
}

std::string desqview_version(MemoryProbes& probes) {
  const ProbeRegisters out = desqview_call(probes);
  return version_text_two_digits(out.bh(), out.bl());
}

bool probe_windows(MemoryProbes& probes) {
  if (multiplex(probes, 0x160A).ax == 0) return true;
  // AL=00h and AL=80h both mean that no enhanced-mode Windows runs; masking bit 7 covers the two.
  if ((multiplex(probes, 0x1600).al() & 0x7F) != 0) return true;
  if (multiplex(probes, 0x4680).ax != 0) return false;
  const ProbeRegisters switcher = with_ax(0x4B02);  // BX = 0, ES:DI = 0:0
  // A task switcher can also answer 4680h with 0, so one that reports itself here rules Windows
  // out.
  if (probes.interrupt_2fh(switcher).ax == 0) return false;
  if (multiplex(probes, 0x1605).ax == 0xFFFF) return true;
  // 1605h is the broadcast of a starting Windows, which resident programs may act on; 1606h, the
  // broadcast of its exit, tells them that it is over.
  multiplex(probes, 0x1606);
  return false;
}

std::string windows_version(MemoryProbes& probes) {
  return multiplex(probes, 0x160A).ax == 0 ? "3.10" : "3.00";
}

bool probe_device(MemoryProbes& probes, std::string_view device_name) {
  const std::optional<DosHandle> handle = probes.open_read_only(device_name);
  if (!handle) return false;
  const std::optional<uint16_t> information = probes.device_information(*handle);
  // Closed before the answer is looked at, so a failed information call leaves no handle open. Bit
  // 7 then tells a device from a disk file of the same name.
  probes.close_handle(*handle);
  return information && (*information & 0x80) != 0;
}

bool probe_qemm(MemoryProbes& probes) {
  return probe_device(probes, texts::qemm_device);
}

bool probe_386max(MemoryProbes& probes) {
  return probe_device(probes, texts::max386_device);
}

std::string qemm_version(MemoryProbes& probes) {
  ProbeRegisters in = with_ax(0x3F00);
  in.cx = 0x5145;  // "QE"
  in.dx = 0x4D4D;  // "MM"
  const ProbeRegisters entry = probes.interrupt_67h(in);
  if (entry.ah() != 0) return version_text_two_digits(0, 0);
  // This entry point comes in ES:DI, not ES:BX as for XMS. BX=0703h gives "7.03".
  const ProbeRegisters out = probes.far_call(entry.es, entry.di, with_ax(0x0300));
  return version_text_two_digits(out.bh(), bcd_value(out.bl()));
}

bool probe_microsoft_emm(MemoryProbes& probes) {
  // The order matters: the driver text is read only when the signature shows that the segment
  // belongs to an expanded-memory driver.
  return processor_type(probes) >= 386 && probe_ems(probes) &&
         ems_segment_text(probes, kEmsDriverTextOffset).find(texts::microsoft_emm_text.text) !=
             std::string::npos;
}

}  // namespace quelm
