/*
 * Plays a DOS machine to the survey's probes and checks what they conclude and what the opening
 * screen then draws. DosProbes keeps its drivers in plain fields that a test fills in; calls are
 * answered from those fields and logged, so a test can check both the result and the questions
 * asked. The SurveyProbesTest cases hand such a machine straight to the probe functions. The
 * OpeningScreenTest cases put it behind a FakeHost in a System, run show_opening_screen and read
 * the frames the fake terminal kept, because the System's own frame has been cleared by then.
 */
#include "survey/survey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/probes.h"
#include "support/fake_host.h"
#include "survey/probes.h"
#include "texts/messages.h"
#include "texts/survey.h"

namespace quelm {
namespace {

// far_call() picks the driver by comparing segment and offset with these constants, so the two
// addresses must differ from each other. Their values only have to travel through the probe
// unchanged.
constexpr uint16_t kXmsEntrySegment = 0xC800;
constexpr uint16_t kXmsEntryOffset = 0x0010;
constexpr uint16_t kQemmEntrySegment = 0xD000;
constexpr uint16_t kQemmEntryOffset = 0x0042;

/// A machine that answers the survey's calls the way DOS and its drivers do.  Nothing is loaded
/// until a test says so; every call is logged.
class DosProbes : public MemoryProbes {
 public:
  // Tests fill this by position, as in Xms{0x0300, 0x0205, 0xFFFF}, so the order of the fields
  // matters. The default 16384 KB comes out as 16,777,216 bytes.
  struct Xms {
    uint16_t version = 0x0300;
    uint16_t revision = 0x0205;
    uint16_t free_kb = 16384;
  };
  // Also filled by position, with the text first: Ems{"", 0x40, 0xFFFF, 0}. A page is 16384 bytes,
  // so the default 64 pages make 1,048,576 bytes.
  struct Ems {
    std::string driver_text = "GENERIC EMS";  ///< the text at offset 14h of its segment
    uint8_t version_bcd = 0x40;
    uint16_t free_pages = 64;
    uint8_t page_status = 0;  ///< AH of the free-page call
  };

  int64_t free_memory() override {
    log("memory");
    return memory;
  }
  int64_t free_environment() override {
    log("environment");
    return environment;
  }

  // The reply starts as a copy of the request, so a call that nothing answers returns its
  // registers unchanged. The probes have to read that as silence: 4680h left in AX is not the 0
  // that means yes.
  ProbeRegisters interrupt_2fh(const ProbeRegisters& in) override {
    log("2F:" + hex(in.ax));
    multiplex_calls.push_back(in);
    ProbeRegisters out = in;
    if (in.ax == 0x4300 && xms) {
      // AL = 80h is the installed sign; the entry point is then fetched with a separate call,
      // 4310h.
      out.ax = 0x4380;
    } else if (in.ax == 0x4310 && xms) {
      out.es = kXmsEntrySegment;
      out.bx = kXmsEntryOffset;
    } else if (in.ax == 0x1687 && dpmi_dx) {
      // AX = 0 says a host is there. DX holds the version with a binary minor part: 005Ah is 0.90,
      // since 5Ah is 90.
      out.ax = 0;
      out.dx = *dpmi_dx;
    } else if (auto answer = multiplex_answers.find(in.ax); answer != multiplex_answers.end()) {
      // The table comes last, so an entry for 4300h, 4310h or 1687h takes effect only while the
      // matching driver field is empty.
      out.ax = answer->second;
    }
    return out;
  }

  // These services report success as 0 in AH. A request without its driver comes back with its own
  // function number still in AH, which is not 0 and so reads as a failure.
  ProbeRegisters interrupt_67h(const ProbeRegisters& in) override {
    log("67:" + hex(in.ax));
    ProbeRegisters out = in;
    if (in.ax == 0xDE00 && vcpi_bx) {
      out.ax = 0;
      out.bx = *vcpi_bx;
    } else if (in.ax == 0x3F00 && in.cx == 0x5145 && in.dx == 0x4D4D && qemm_bx) {
      // Answered only when CX and DX carry the expected words as well. The address returned is the
      // one far_call() recognises for the version question.
      out.ax = 0;
      out.es = kQemmEntrySegment;
      out.di = kQemmEntryOffset;
    } else if (in.ah() == 0x42 && ems) {
      // The status goes into AH and BX is filled even for a failure: status 80h gives AX = 8000h
      // with the page count still in place. A probe that skips the status would report pages that
      // it must not count.
      out.ax = static_cast<uint16_t>(ems->page_status << 8);
      out.bx = ems->free_pages;
    } else if (in.ah() == 0x46 && ems) {
      // AH stays 0 for success and AL holds the version as two BCD digits, so 40h is 4.0.
      out.ax = ems->version_bcd;
    }
    return out;
  }

  // The DESQview question is a set-date call with an impossible date in CX and DX. Plain DOS
  // refuses it with AL = FFh, which is the else branch; another value in AL means that DESQview
  // took the call.
  ProbeRegisters interrupt_21h(const ProbeRegisters& in) override {
    log("21:" + hex(in.ax));
    ProbeRegisters out = in;
    if (in.ax == 0x2B01 && in.cx == 0x4445 && in.dx == 0x5351 && desqview_bx) {
      out.ax = 0x2B00;
      out.bx = *desqview_bx;
    } else {
      out.ax = static_cast<uint16_t>(in.ax | 0xFF);
    }
    return out;
  }

  // Stands in for a jump to a driver's entry point, with the function number in AH. An unknown
  // address or function returns the registers as they came.
  ProbeRegisters far_call(uint16_t segment, uint16_t offset, const ProbeRegisters& in) override {
    log("call:" + hex(in.ax));
    ProbeRegisters out = in;
    if (segment == kXmsEntrySegment && offset == kXmsEntryOffset && xms) {
      // Function 00h returns the interface version in AX and the driver's own revision in BX; the
      // two are formatted differently by xms_version and xms_revision.
      if (in.ah() == 0x00) {
        out.ax = xms->version;
        out.bx = xms->revision;
      } else if (in.ah() == 0x08) {
        out.ax = xms->free_kb;
        out.dx = xms->free_kb;
      }
    } else if (segment == kQemmEntrySegment && offset == kQemmEntryOffset && qemm_bx &&
               in.ah() == 0x03) {
      out.bx = *qemm_bx;
    }
    return out;
  }

  uint8_t vector_segment_byte(int vector, uint16_t offset) override {
    log("vector-segment");
    if (vector != 0x67 || !ems) return 0;
    // Builds the start of the driver's segment: 14h zero bytes, the eight-character device name
    // laid over 0Ah to 11h, then the driver text from 14h. The replacement is as long as what it
    // replaces, so the text stays at 14h.
    std::string image(0x14, '\0');
    image.replace(0x0A, 8, "EMMXXXX0");
    image += ems->driver_text;
    // Reading past the image gives 0, so a scan of the driver text meets a terminating zero.
    return offset < image.size() ? static_cast<uint8_t>(image[offset]) : 0;
  }

  std::optional<DosHandle> open_read_only(std::string_view name) override {
    log("open:" + std::string(name));
    auto entry = opens_with_information.find(std::string(name));
    if (entry == opens_with_information.end()) return std::nullopt;
    ++open_handles;
    // The handle is 5 plus the entry's place in the sorted map, 0 to 4 being the handles DOS opens
    // by itself. With both managers loaded, "386MAX$$" gets 5 and "QEMM386$" gets 6.
    return static_cast<DosHandle>(5 + std::distance(opens_with_information.begin(), entry));
  }
  std::optional<uint16_t> device_information(DosHandle handle) override {
    auto entry = opens_with_information.begin();
    // Turns the handle back into a map position, so it must come from open_read_only() and the map
    // must not change while it is open.
    std::advance(entry, handle - 5);
    return entry->second;
  }
  void close_handle(DosHandle) override {
    log("close");
    --open_handles;
  }

  // Imitates what each processor leaves of a loaded FLAGS value, with bit 1 always set. Up to the
  // 186 bits 12-15 read as ones, the 286 in real mode clears them, and the 386 keeps 12-14 and
  // clears 15. Loading 7000h gives F002h, 0002h and 7002h in turn.
  uint16_t flags_after_load(uint16_t flags) override {
    log("cpu");
    if (cpu <= 186) return static_cast<uint16_t>(flags | 0xF002);
    if (cpu == 286) return static_cast<uint16_t>((flags & 0x0FD5) | 0x0002);
    return static_cast<uint16_t>((flags & 0x7FD5) | 0x0002);
  }
  uint32_t eflags_after_load(uint32_t eflags) override {
    log("cpu");
    // The masks differ only in bit 18, which a 486 lets a program change and a 386 does not. That
    // one bit is how the two can be told apart.
    const uint32_t kept = cpu >= 486 ? 0x00247FD5u : 0x00207FD5u;
    return (eflags & kept) | 0x0002u;
  }
  uint16_t shift_left_16(uint16_t value, uint8_t count) override {
    log("cpu");
    // An 8086 shifts by the whole count, while later processors use its low five bits. A count of
    // 33 therefore gives 0 on an 86 but a shift by one place from the 186 on.
    const int places = cpu == 86 ? count : count & 31;
    // Handled apart because a C++ shift of an int by 32 or more places is undefined, and the count
    // can reach 255 for an 86.
    return places >= 16 ? uint16_t{0} : static_cast<uint16_t>(value << places);
  }

  // What is loaded.
  int64_t memory = 589824;
  int64_t environment = 1024;
  int cpu = 486;
  std::optional<Xms> xms;
  std::optional<Ems> ems;
  std::optional<uint16_t> vcpi_bx;                 ///< VCPI version (BH.BL)
  std::optional<uint16_t> dpmi_dx;                 ///< DPMI version (DH.DL)
  std::optional<uint16_t> desqview_bx;             ///< DESQview version (BH.BL)
  std::optional<uint16_t> qemm_bx;                 ///< QEMM386 version from its entry point
  std::map<uint16_t, uint16_t> multiplex_answers;  ///< 2Fh: AX in -> AX out
  /// Names that open, with the word IOCTL 4400h reports for them (bit 7: a device).
  std::map<std::string, uint16_t> opens_with_information;

  // What was asked.
  std::vector<std::string> calls;  ///< consecutive repeats logged once
  // Unlike `calls`, this keeps repeats and the full registers, so a test can check what else was
  // passed besides AX.
  std::vector<ProbeRegisters> multiplex_calls;
  int open_handles = 0;

  // Makes only the device openable. The version comes from `qemm_bx`, and without it qemm_version
  // answers "0.00".
  void load_qemm() { opens_with_information["QEMM386$"] = 0x0080; }
  void load_386max() { opens_with_information["386MAX$$"] = 0x0080; }

 private:
  // Four digits with leading zeros, so the expected logs can name calls in one fixed form such as
  // "2F:160A".
  static std::string hex(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
  }
  // Merging consecutive repeats keeps the log independent of how many bytes of a segment or how
  // many flag tests a probe needs: a whole scan is one "vector-segment".
  void log(const std::string& call) {
    if (calls.empty() || calls.back() != call) calls.push_back(call);
  }
};

/// A host that implements only the two amounts: every probe gets the interface's own answer.
class AmountsOnlyProbes : public MemoryProbes {
 public:
  int64_t free_memory() override { return 1; }
  int64_t free_environment() override { return 1; }
};

// Pins down how each interface packs its version. The XMS minor part is BCD without a leading zero
// (0205h is 2.5, 0210h is 2.10), while the revision keeps two digits (0205h is 2.05). DPMI and
// DESQview minors are binary, so 022Ah is 2.42. For Windows the text depends only on whether 160Ah
// is answered.
TEST(SurveyProbesTest, VersionFormats) {
  struct Case {
    const char* what;
    std::function<void(DosProbes&)> load;
    std::function<std::string(MemoryProbes&)> probe;
    const char* expected;
  } cases[] = {
      {"XMS 0300h",
       [](DosProbes& d) {
         d.xms = DosProbes::Xms{0x0300, 0, 0};
       },
       xms_version, "3.0"},
      {"XMS 0205h keeps no leading zero", [](DosProbes& d) { d.xms = DosProbes::Xms{0x0205}; },
       xms_version, "2.5"},
      {"XMS 0210h reads BCD", [](DosProbes& d) { d.xms = DosProbes::Xms{0x0210}; }, xms_version,
       "2.10"},
      {"XMS revision 0205h",
       [](DosProbes& d) {
         d.xms = DosProbes::Xms{0x0300, 0x0205};
       },
       xms_revision, "2.05"},
      {"XMS revision 0310h",
       [](DosProbes& d) {
         d.xms = DosProbes::Xms{0x0300, 0x0310};
       },
       xms_revision, "3.10"},
      {"EMS 40h",
       [](DosProbes& d) {
         d.ems = DosProbes::Ems{"", 0x40};
       },
       ems_version, "4.0"},
      {"EMS 32h",
       [](DosProbes& d) {
         d.ems = DosProbes::Ems{"", 0x32};
       },
       ems_version, "3.2"},
      {"VCPI 1.0", [](DosProbes& d) { d.vcpi_bx = 0x0100; }, vcpi_version, "1.00"},
      {"DPMI 0.90", [](DosProbes& d) { d.dpmi_dx = 0x005A; }, dpmi_version, "0.90"},
      {"DPMI 1.0", [](DosProbes& d) { d.dpmi_dx = 0x0100; }, dpmi_version, "1.00"},
      {"DPMI major of two digits", [](DosProbes& d) { d.dpmi_dx = 0x0A00; }, dpmi_version, "10.00"},
      {"DESQview 2.04", [](DosProbes& d) { d.desqview_bx = 0x0204; }, desqview_version, "2.04"},
      {"DESQview 2.42", [](DosProbes& d) { d.desqview_bx = 0x022A; }, desqview_version, "2.42"},
      {"QEMM386 0703h", [](DosProbes& d) { d.qemm_bx = 0x0703; }, qemm_version, "7.03"},
      {"QEMM386 without its entry point", [](DosProbes&) {}, qemm_version, "0.00"},
      {"Windows answering 160Ah", [](DosProbes& d) { d.multiplex_answers[0x160A] = 0; },
       windows_version, "3.10"},
      {"Windows silent on 160Ah", [](DosProbes&) {}, windows_version, "3.00"},
  };
  for (const auto& c : cases) {
    // A new machine for each case, so that no driver is left over from the one before.
    DosProbes dos;
    c.load(dos);
    EXPECT_EQ(c.probe(dos), c.expected) << c.what;
  }
}

// FFFFh is the largest count a register can hold. It must be taken as unsigned, 65535 and not -1,
// and be widened before it is multiplied: 65535 KB are 67,107,840 bytes.
TEST(SurveyProbesTest, FreeAmounts) {
  DosProbes dos;
  dos.xms = DosProbes::Xms{0x0300, 0x0205, 0xFFFF};
  EXPECT_EQ(xms_free_bytes(dos), int64_t{0xFFFF} * 1024);
  dos.ems = DosProbes::Ems{"", 0x40, 0xFFFF, 0};
  EXPECT_EQ(ems_free_bytes(dos), int64_t{0xFFFF} * 16384);
  dos.ems->page_status = 0x80;  // the driver reports a failure: no pages
  // BX still says FFFFh pages here, so a result of 0 shows that the status decides.
  EXPECT_EQ(ems_free_bytes(dos), 0);
}

// Follows the chain of questions to each of its exits. 160Ah answering 0 or any of bits 0-6 in AL
// from 1600h means present. After that a non-zero 4680h ends it as absent, as does a 4B02h that
// answers 0. FFFFh from 1605h means present; otherwise 1606h is sent and the answer is absent.
TEST(SurveyProbesTest, WindowsDecisionSequence) {
  struct Case {
    const char* what;
    std::map<uint16_t, uint16_t> answers;
    bool present;
    // The AX values in the exact order expected. A question too many fails the case as much as a
    // missing one.
    std::vector<uint16_t> asked;
  } cases[] = {
      {"160Ah answers 0", {{0x160A, 0}}, true, {0x160A}},
      {"1600h with a low bit in AL", {{0x1600, 0x0003}}, true, {0x160A, 0x1600}},
      {"1600h with only bit 7 in AL", {{0x1600, 0x0080}}, false, {0x160A, 0x1600, 0x4680}},
      {"nothing answers", {}, false, {0x160A, 0x1600, 0x4680}},
      {"4680h answers 0, the task switcher answers 0",
       {{0x1600, 0}, {0x4680, 0}, {0x4B02, 0}},
       false,
       {0x160A, 0x1600, 0x4680, 0x4B02}},
      {"1605h answers FFFFh",
       {{0x1600, 0}, {0x4680, 0}, {0x1605, 0xFFFF}},
       true,
       {0x160A, 0x1600, 0x4680, 0x4B02, 0x1605}},
      {"1605h silent: 1606h is issued",
       {{0x1600, 0}, {0x4680, 0}},
       false,
       {0x160A, 0x1600, 0x4680, 0x4B02, 0x1605, 0x1606}},
  };
  for (const auto& c : cases) {
    DosProbes dos;
    dos.multiplex_answers = c.answers;
    EXPECT_EQ(probe_windows(dos), c.present) << c.what;
    std::vector<uint16_t> asked;
    for (const ProbeRegisters& call : dos.multiplex_calls) {
      asked.push_back(call.ax);
      // The task switcher call needs BX, ES and DI set to zero beforehand. The loop checks them
      // only if the call was made; whether it should have been is left to the comparison of
      // `asked`.
      if (call.ax == 0x4B02) {
        EXPECT_EQ(call.bx, 0) << c.what;
        EXPECT_EQ(call.es, 0) << c.what;
        EXPECT_EQ(call.di, 0) << c.what;
      }
    }
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

// The same driver text is loaded on every processor, so the different results come from the
// processor alone: the manager counts only from a 386 on.
TEST(SurveyProbesTest, ProcessorTestAndTheMicrosoftManager) {
  struct Case {
    int cpu;
    bool microsoft_recognised;
  } cases[] = {{86, false}, {186, false}, {286, false}, {386, true}, {486, true}};
  for (const auto& c : cases) {
    DosProbes dos;
    dos.cpu = c.cpu;
    EXPECT_EQ(processor_type(dos), c.cpu);
    dos.ems = DosProbes::Ems{"MICROSOFT EXPANDED MEMORY"};
    EXPECT_EQ(probe_microsoft_emm(dos), c.microsoft_recognised) << c.cpu;
  }
}

TEST(SurveyProbesTest, MicrosoftManagerNeedsSignatureAndText) {
  struct Case {
    const char* what;
    // The case with a zero inside gives its length, 13, because a string built from the bare
    // literal would end at "EMM" and test nothing. The search must stop at that zero and must
    // respect capitals.
    std::optional<std::string> driver_text;  ///< nothing: no EMS driver at all
    bool recognised;
  } cases[] = {
      {"text in the driver", "MICROSOFT", true},
      {"text inside a longer name", "EMM BY MICROSOFT CORP", true},
      {"other driver", "GENERIC EMS", false},
      {"text behind the terminating zero", std::string("EMM\0MICROSOFT", 13), false},
      {"small letters", "microsoft", false},
      {"no EMS driver", std::nullopt, false},
  };
  for (const auto& c : cases) {
    DosProbes dos;
    if (c.driver_text) dos.ems = DosProbes::Ems{*c.driver_text};
    EXPECT_EQ(probe_microsoft_emm(dos), c.recognised) << c.what;
    // The driver's presence hangs on its device name, not on the text, so it is found even where
    // the Microsoft text is missing.
    EXPECT_EQ(probe_ems(dos), c.driver_text.has_value()) << c.what;
  }
}

// A name that opens is not enough: bit 7 of the information word must be set. It is in 80D3h,
// whatever the other bits say, and not in 0002h, which is a plain file.
TEST(SurveyProbesTest, ManagersAreDevicesThatOpen) {
  struct Case {
    const char* what;
    std::map<std::string, uint16_t> opens;
    bool qemm;
    bool max386;
  } cases[] = {
      {"QEMM386 device", {{"QEMM386$", 0x0080}}, true, false},
      {"386MAX device with more bits", {{"386MAX$$", 0x80D3}}, false, true},
      {"a plain file of the device's name", {{"QEMM386$", 0x0002}}, false, false},
      {"nothing opens", {}, false, false},
  };
  for (const auto& c : cases) {
    DosProbes dos;
    dos.opens_with_information = c.opens;
    EXPECT_EQ(probe_qemm(dos), c.qemm) << c.what;
    EXPECT_EQ(probe_386max(dos), c.max386) << c.what;
    // Holds for the plain file too, where the handle was opened but the probe answers no.
    EXPECT_EQ(dos.open_handles, 0) << c.what << ": every handle is closed";
  }
}

TEST(SurveyProbesTest, AHostWithoutMemoryServicesAnswersAbsent) {
  AmountsOnlyProbes host;
  EXPECT_FALSE(probe_xms(host));
  EXPECT_FALSE(probe_ems(host));
  EXPECT_FALSE(probe_vcpi(host));
  EXPECT_FALSE(probe_dpmi(host));
  EXPECT_FALSE(probe_desqview(host));
  EXPECT_FALSE(probe_windows(host));
  EXPECT_FALSE(probe_qemm(host));
  EXPECT_FALSE(probe_386max(host));
  EXPECT_FALSE(probe_microsoft_emm(host));
  EXPECT_EQ(ems_free_bytes(host), 0);
  EXPECT_EQ(qemm_version(host), "0.00");
  // Only a lower limit, as this answer comes from the interface's default and not from a scripted
  // processor.
  EXPECT_GE(processor_type(host), 386);
}

/// Cells `column` .. `column` + `count` - 1 of a row as UTF-8.
std::string text_at(const Frame& frame, int row, int column, int count) {
  std::string out;
  // Counts cells, not bytes: a box character is one cell but three bytes of UTF-8. Rows and
  // columns start at 1.
  for (int c = column; c < column + count; ++c) out += cp437_to_utf8(frame.at(row, c).ch);
  return out;
}

/// A label in column 4 and its figure ending in column 26.
std::string amount_line(const std::string& label, const std::string& figure) {
  // Columns 4 to 26 are 23 cells. "Memory:" and "589,824" take 7 each, leaving 9 blanks. Label and
  // figure together must not exceed 23, or the unsigned subtraction wraps to a huge count.
  return label + std::string(23 - label.size() - figure.size(), ' ') + figure;
}

// Takes a string because the box and shade characters are several bytes long and do not fit the
// single char that std::string's own fill accepts.
std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// The high half of an attribute is the background and the low half the foreground: 4Eh is
// background 4 (red) with foreground 14 (yellow).
constexpr uint8_t kYellowOnRed = 0x4E;
constexpr uint8_t kYellowOnBlack = 0x0E;

// `sys` is declared last so that it is destroyed first, before the fake host and the probes it was
// built on.
struct OpeningScreenTest : ::testing::Test {
  testing::FakeHost fake;
  DosProbes dos;
  std::unique_ptr<System> sys;

  void SetUp() override { use_probes(dos); }

  // Builds a new System, so anything a test set in `v` earlier is lost; call this first. The
  // probes are passed by pointer and must outlive every screen shown with them.
  void use_probes(MemoryProbes& probes) {
    Host host = fake.host();
    host.probes = &probes;
    sys = std::make_unique<System>(host, kNetworkEdition);
    Vars& v = sys->v;
    v.program_title = "QUELM 2.3 (Network/Multitasker)";
    v.maker_line = "Made for the test";
    v.adapter_name = "VGA";
    // These six values join to the 37-character command line that the cutting test counts on.
    // Changing the length of one moves its limits.
    v.own_name = "QUELM-NET";
    v.work_drive = "C:";
    v.work_dir = "/WORK";
    v.archive_base = "/ARC/GAME";
    v.archive_operations = "7ZP";
    v.program_name = "GAME";
  }

  /// The screen as it stands before it is cleared (shown once at 1 second).
  const Frame& shown_screen() {
    // One second is drawn without a countdown and so presents exactly one frame. A test that calls
    // this again must clear `frames` first, which also ends the life of the reference returned
    // before.
    sys->v.opening_screen_seconds = 1;
    show_opening_screen(*sys);
    EXPECT_EQ(fake.terminal.frames.size(), 1u);
    return fake.terminal.frames.at(0);
  }
};

// The time is turned into ticks, 18 to the second, in 16 signed bits. 1821 seconds make 32778,
// which wraps to -32758: drawn, but without a countdown. 3642 make 65556, which wraps to 20 and
// shows a single 1.
TEST_F(OpeningScreenTest, DisplayTimeDecidesDrawingAndCountdown) {
  struct Case {
    int16_t seconds;
    bool drawn;
    std::vector<int> countdown;  ///< the seconds shown, one presented frame each
  } cases[] = {
      {0, false, {}},       {1, true, {}},    {-5, true, {}},
      {3, true, {3, 2, 1}}, {1821, true, {}},  // 32778 ticks wrap to a negative count
      {3642, true, {1}},                       // 65556 ticks wrap to 20: one second
  };
  for (const auto& c : cases) {
    fake.terminal.frames.clear();
    fake.clock.waits.clear();
    dos.calls.clear();
    // A mark in the corner: it survives when nothing is drawn and turns blank when the screen is
    // cleared at the end.
    sys->screen.frame().at(1, 1).ch = 'X';
    sys->v.opening_screen_seconds = c.seconds;
    show_opening_screen(*sys);

    // A drawn screen is presented once even without a countdown; with one, the frames are those of
    // the countdown and no more.
    const size_t presented = c.drawn ? std::max<size_t>(1, c.countdown.size()) : 0;
    ASSERT_EQ(fake.terminal.frames.size(), presented) << c.seconds;
    for (size_t i = 0; i < c.countdown.size(); ++i) {
      const Frame& frame = fake.terminal.frames[i];
      // "Seconds left N " is 15 characters: centred it starts in column 33.
      EXPECT_EQ(text_at(frame, 13, 33, 15), "Seconds left " + std::to_string(c.countdown[i]) + " ")
          << c.seconds;
      EXPECT_EQ(frame.at(13, 33).attr, kYellowOnBlack) << c.seconds;
    }
    if (c.drawn && c.countdown.empty()) {
      // Without a countdown the stretch it would use, columns 32-47, still shows the background
      // pattern.
      EXPECT_EQ(text_at(fake.terminal.frames[0], 13, 32, 16), repeat("░", 16)) << c.seconds;
    }
    // Each second shown is one wait of 18 ticks, and without a countdown there is no wait at all.
    EXPECT_EQ(fake.clock.waits, std::vector<int>(c.countdown.size(), 18)) << c.seconds;

    const Frame& after = sys->screen.frame();
    EXPECT_EQ(after.at(1, 1).ch, c.drawn ? ' ' : 'X') << c.seconds << ": cleared only when drawn";
    if (c.drawn) {
      EXPECT_TRUE(after.cursor_visible) << c.seconds;
      EXPECT_FALSE(after.bright_backgrounds) << c.seconds;
    } else {
      EXPECT_TRUE(dos.calls.empty()) << c.seconds << ": nothing probed";
    }
  }
}

TEST_F(OpeningScreenTest, TwoDigitCountdownFillsTheErasedStretch) {
  sys->v.opening_screen_seconds = 10;
  show_opening_screen(*sys);
  ASSERT_EQ(fake.terminal.frames.size(), 10u);
  // "Seconds left 10 " is 16 characters: columns 32-47, exactly the stretch that is erased.
  EXPECT_EQ(text_at(fake.terminal.frames[0], 13, 31, 18), "░Seconds left 10 ░");
  // The shorter text starts one column further right, so column 32 must be back to the pattern;
  // otherwise the S of the previous text would remain there.
  EXPECT_EQ(text_at(fake.terminal.frames[1], 13, 31, 18), "░░Seconds left 9 ░");
  EXPECT_EQ(fake.clock.total_ticks, 180);
}

TEST_F(OpeningScreenTest, MemoryFiguresEndInColumn26) {
  struct Case {
    int64_t memory;
    int64_t environment;
    const char* memory_figure;
    const char* environment_figure;
  } cases[] = {
      {589824, 1024, "589,824", "1,024"},
      // The widest figure still leaves a blank after its label.
      {999999999999, 32768, "999,999,999,999", "32,768"},
      // Amounts of this host are not cut to 16 bits.
      {0, 1000000, "0", "1,000,000"},
  };
  for (const auto& c : cases) {
    fake.terminal.frames.clear();
    dos.memory = c.memory;
    dos.environment = c.environment;
    const Frame& frame = shown_screen();
    EXPECT_EQ(text_at(frame, 15, 4, 23), amount_line("Memory:", c.memory_figure));
    EXPECT_EQ(text_at(frame, 16, 4, 23), amount_line("Env:", c.environment_figure));
    EXPECT_EQ(frame.at(15, 26).attr, kYellowOnRed);
    EXPECT_EQ(sys->v.free_memory_text, c.memory_figure);
    EXPECT_EQ(sys->v.free_environment_text, c.environment_figure);
  }
}

TEST_F(OpeningScreenTest, OnThisHostEveryLineIsAbsentWithinItsFrame) {
  use_probes(fake.probes);  // the fake host's probes: only the two amounts
  const Frame& frame = shown_screen();

  // With the corners and junctions these widths fill columns 2 to 79 and put the dividers in
  // columns 28 and 53, leaving one cell of pattern on either side.
  const std::string column_1 = repeat("─", 25), column_2 = repeat("─", 24);
  EXPECT_EQ(text_at(frame, 14, 1, 80), "░┌" + column_1 + "┬" + column_2 + "┬" + column_1 + "┐░");
  EXPECT_EQ(text_at(frame, 19, 1, 80), "░└" + column_1 + "┴" + column_2 + "┴" + column_1 + "┘░");
  EXPECT_EQ(text_at(frame, 21, 1, 80), "░┌" + repeat("─", 76) + "┐░");
  EXPECT_EQ(text_at(frame, 23, 1, 80), "░└" + repeat("─", 76) + "┘░");
  for (const int row : {15, 16, 17, 18, 22}) {
    for (const int column : {2, 79}) EXPECT_EQ(text_at(frame, row, column, 1), "│") << row;
  }
  // Row 22 is left out because the command line's box runs across without dividers.
  for (const int row : {15, 16, 17, 18}) {
    for (const int column : {28, 53}) EXPECT_EQ(text_at(frame, row, column, 1), "│") << row;
  }

  struct Line {
    int row;
    int column;
    std::string text;
  } lines[] = {
      {15, 30, "No VCPI"},     {16, 30, "No DPMI"},           {17, 4, "No expanded memory"},
      {17, 30, "No EMS"},      {18, 4, "No extended memory"}, {18, 30, "No XMS"},
      {15, 55, "No DESQview"}, {16, 55, "No Windows"},        {17, 55, "No QEMM386"},
      {18, 55, "No 386MAX"},
  };
  for (const auto& line : lines) {
    // One cell more than the text, so the check also fails if something is left standing right
    // behind it.
    const int width = static_cast<int>(line.text.size()) + 1;
    EXPECT_EQ(text_at(frame, line.row, line.column, width), line.text + " ") << line.text;
    EXPECT_EQ(frame.at(line.row, line.column).attr, kYellowOnRed) << line.text;
  }
  EXPECT_EQ(sys->v.xms_present + sys->v.ems_present + sys->v.vcpi_present + sys->v.dpmi_present +
                sys->v.desqview_present + sys->v.windows_present + sys->v.qemm_present +
                sys->v.max386_present + sys->v.microsoft_emm_present,
            0);
}

TEST_F(OpeningScreenTest, TitleBoxCarriesBannerMakerAndRule) {
  const Frame& frame = shown_screen();
  // Banner (31 characters) centred from column 25, the maker's line (17) from column 32.
  EXPECT_EQ(text_at(frame, 3, 25, 31), "QUELM 2.3 (Network/Multitasker)");
  EXPECT_EQ(text_at(frame, 4, 32, 17), "Made for the test");
  EXPECT_EQ(frame.at(3, 25).attr, 0x1E);  // yellow on blue
  EXPECT_EQ(text_at(frame, 2, 11, 57), "╔" + repeat("═", 55) + "╗");
  EXPECT_EQ(text_at(frame, 11, 11, 57), "╚" + repeat("═", 55) + "╝");
  // The rule leaves a blank inside each border: 53 cells, from column 13 to 65.
  EXPECT_EQ(text_at(frame, 5, 11, 57), "║ " + repeat("─", 53) + " ║");
  EXPECT_EQ(frame.at(5, 13).attr, 0x1B);   // bright cyan on blue
  EXPECT_EQ(frame.at(12, 70).attr, 0x00);  // the shadow, black on black
  EXPECT_EQ(frame.at(3, 69).attr, 0x00);
  // Both hold only while the screen is up; the display-time test checks that they are put back
  // afterwards.
  EXPECT_TRUE(frame.bright_backgrounds);
  EXPECT_FALSE(frame.cursor_visible);
}

TEST_F(OpeningScreenTest, LoadedMachineShowsEveryVersionInItsPlace) {
  // 16384 KB are the 16,777,216 bytes expected below, and the 64 EMS pages are 1,048,576.
  dos.xms = DosProbes::Xms{0x0300, 0x0205, 16384};
  dos.ems = DosProbes::Ems{"GENERIC EMS", 0x40, 64};
  dos.vcpi_bx = 0x0100;
  dos.dpmi_dx = 0x005A;
  dos.desqview_bx = 0x022A;
  dos.multiplex_answers[0x160A] = 0;
  dos.load_qemm();
  // Needed in addition to the device, which only proves that QEMM386 is there.
  dos.qemm_bx = 0x0703;
  dos.load_386max();
  const Frame& frame = shown_screen();

  struct Line {
    int row;
    int column;
    std::string text;
  } lines[] = {
      {15, 30, "VCPI server (v1.00)"},
      {16, 30, "DPMI host   (v0.90)"},
      {17, 4, amount_line("EMS:", "1,048,576")},
      {17, 30, "EMS driver  (v4.0)"},
      {18, 4, amount_line("XMS:", "16,777,216")},
      {18, 30, "XMS driver  (v3.0)"},
      {15, 55, "DESQview      (v2.42)"},
      {16, 55, "Windows       (v3.10)"},
      {17, 55, "QEMM386       (v7.03)"},
      {18, 55, "386MAX        (v2.05)"},
  };
  for (const auto& line : lines) {
    const int width = static_cast<int>(line.text.size()) + 1;
    EXPECT_EQ(text_at(frame, line.row, line.column, width), line.text + " ") << line.text;
  }
  const Vars& v = sys->v;
  EXPECT_EQ(v.xms_free_text, "16,777,216");
  EXPECT_EQ(v.ems_free_text, "1,048,576");
  // The machine has no version field for 386MAX; the expected 2.05 matches the XMS revision 0205h
  // loaded above.
  EXPECT_EQ(v.max386_version_text, "2.05");
  EXPECT_EQ(dos.open_handles, 0);
}

TEST_F(OpeningScreenTest, VcpiAndExpandedMemoryOnlyBesideAManager) {
  struct Case {
    const char* what;
    std::function<void(DosProbes&)> load;
    bool shown;
  } cases[] = {
      {"EMS driver and VCPI without a manager", [](DosProbes&) {}, false},
      {"QEMM386", [](DosProbes& d) { d.load_qemm(); }, true},
      {"386MAX", [](DosProbes& d) { d.load_386max(); }, true},
      {"the Microsoft manager", [](DosProbes& d) { d.ems->driver_text = "MICROSOFT"; }, true},
      {"the Microsoft text on a 286",
       [](DosProbes& d) {
         d.cpu = 286;
         d.ems->driver_text = "MICROSOFT";
       },
       false},
  };
  for (const auto& c : cases) {
    DosProbes machine;
    // Must come before c.load(), because two of the cases change the text inside `ems` and need it
    // to exist.
    machine.ems = DosProbes::Ems{"GENERIC EMS", 0x40, 64};
    machine.vcpi_bx = 0x0100;
    c.load(machine);
    fake.terminal.frames.clear();
    use_probes(machine);
    const Frame& frame = shown_screen();
    // Both texts are padded to the same 19 cells, so leftovers of the longer line would show.
    EXPECT_EQ(text_at(frame, 15, 30, 19), c.shown ? "VCPI server (v1.00)" : "No VCPI            ")
        << c.what;
    EXPECT_EQ(text_at(frame, 17, 4, 23),
              c.shown ? amount_line("EMS:", "1,048,576") : amount_line("No expanded memory", ""))
        << c.what;
    EXPECT_EQ(text_at(frame, 17, 30, 18), c.shown ? "EMS driver  (v4.0)" : "No EMS            ")
        << c.what;
    EXPECT_EQ(sys->v.vcpi_present, c.shown ? 1 : 0) << c.what;
    EXPECT_EQ(sys->v.ems_present, c.shown ? 1 : 0) << c.what;
    // Looks in the log because a hidden line is not enough: without a manager, interrupt 67h must
    // not be asked for VCPI at all.
    const bool asked_vcpi =
        std::find(machine.calls.begin(), machine.calls.end(), "67:DE00") != machine.calls.end();
    EXPECT_EQ(asked_vcpi, c.shown) << c.what << ": VCPI is asked only beside a manager";
  }
}

TEST_F(OpeningScreenTest, ProbesRunInOrderBeforeTheLines) {
  sys->v.opening_screen_seconds = 1;
  show_opening_screen(*sys);
  // Nothing is loaded: each probe asks its first question and nothing more.
  const std::vector<std::string> expected = {
      "memory",  "environment", "cpu",     "vector-segment", "2F:4300",       "2F:1687",
      "21:2B01", "2F:160A",     "2F:1600", "2F:4680",        "open:QEMM386$", "open:386MAX$$"};
  // Exact comparison, so a probe moved, added or asking one question more fails here. No "67:"
  // entry appears, since neither an EMS driver nor a manager was found.
  EXPECT_EQ(dos.calls, expected);
}

// Up to 75 characters the line is shown whole. A longer one becomes a blank, the 37-character
// base, a blank and 36 characters of the argument, again 75 in all, and the notice appears. Empty
// arguments keep their separators, hence eight blanks before the "x" of argument 8.
TEST_F(OpeningScreenTest, CommandLineIsRebuiltAndCutBehindTheSeparator) {
  const std::string base = "QUELM-NET C: /WORK /ARC/GAME 7ZP GAME";  // 37 characters
  struct Case {
    const char* what;
    int16_t has_dir;
    std::string argument_1;
    std::string argument_8;
    std::string shown;  ///< command_line_trimmed
    bool cut;
  } cases[] = {
      {"no arguments: trailing separators trimmed", 0, "", "", base, false},
      {"directory marks around the program directory", 1, "", "x",
       "QUELM-NET C: /WORK /ARC/GAME 7ZP /BIN/GAME        x", false},
      {"75 characters stay whole", 0, std::string(37, 'a'), "", base + " " + std::string(37, 'a'),
       false},
      {"76 characters are cut", 0, std::string(38, 'a'), "",
       " " + base + " " + std::string(36, 'a'), true},
      {"80 characters are cut", 0, std::string(42, 'a'), "",
       " " + base + " " + std::string(36, 'a'), true},
  };
  for (const auto& c : cases) {
    fake.terminal.frames.clear();
    Vars& v = sys->v;
    // The System is shared by the cases, so each sets every value that another may have changed.
    v.program_has_dir = c.has_dir;
    v.program_dir = "BIN";
    v.program_arg_1 = c.argument_1;
    v.program_arg_8 = c.argument_8;
    const Frame& frame = shown_screen();
    EXPECT_EQ(v.command_line_trimmed, c.shown) << c.what;
    const int length = static_cast<int>(c.shown.size());
    // The centring rule: 75 characters start in column 40 - 37 = 3, and the bare 37 in column 22.
    const int start = 40 - length / 2;
    EXPECT_EQ(text_at(frame, 22, start, length), c.shown) << c.what;
    // One cell in, because a cut line begins with a blank.
    EXPECT_EQ(frame.at(22, start + 1).attr, kYellowOnRed) << c.what;
    const std::string notice(texts::cut_notice.text);
    const int notice_start = 40 - static_cast<int>(notice.size()) / 2;
    // The length in bytes serves as the number of cells, which needs a notice of single-byte
    // characters. Without a cut the same cells must show the plain pattern.
    EXPECT_EQ(text_at(frame, 24, notice_start, static_cast<int>(notice.size())),
              c.cut ? notice : repeat("░", static_cast<int>(notice.size())))
        << c.what;
    if (c.cut) {
      EXPECT_EQ(frame.at(24, notice_start).attr, kYellowOnBlack) << c.what;
    }
  }
}

}  // namespace
}  // namespace quelm
