// The opening screen: banner, the survey of memory and memory managers, the command line and
// the countdown.

#include <string>
#include <string_view>

#include "host/probes.h"
#include "messages/panels.h"
#include "services/display.h"
#include "services/system.h"
#include "survey/probes.h"
#include "survey/survey.h"
#include "texts/messages.h"
#include "texts/startup.h"
#include "texts/survey.h"

namespace quelm {

namespace {

// The two vertical lines that draw_frame puts at columns 28 and 53 split the survey into three
// cells per row. Amounts end at 26, and the middle and right texts start at 30 and 55, two columns
// past their line. Moving a line or one of these columns means moving the others with it.
constexpr int kLabelColumn = 4;
constexpr int kAmountEndColumn = 26;
constexpr int kMiddleColumn = 30;
constexpr int kRightColumn = 55;

/// Every survey text: the write-text operation at a placed cursor, the line end written raw,
/// and a colour reset.
void write_at(System& sys, int column, int row, std::string_view text) {
  sys.screen.place_cursor(column, row);
  sys.screen.write_text(text);
  sys.screen.write_raw(texts::line_end);
  sys.screen.reset_colours();
}

/// A label in column 4 and its amount ending in column 26.
void write_amount(System& sys, int row, Fixed label, const std::string& amount) {
  write_at(sys, kLabelColumn, row, label);
  // Right-aligns the amount: the extra 1 makes column 26 the last one used. "655360" has six
  // characters, so it starts at 26 + 1 - 6 = 21.
  write_at(sys, kAmountEndColumn + 1 - sys.str.length(amount), row, amount);
}

/// Label, joiner, version and closer as one text.
std::string version_line(System& sys, Fixed label, const std::string& version) {
  std::string line;
  sys.str.assign(line, label);
  sys.str.append(line, texts::version_joiner);
  sys.str.append(line, version);
  sys.str.append(line, texts::version_closer);
  return line;
}

// Must run before any survey text is written, because its fills cover the rows where that text
// goes. It calls bios_output before drawing the first frame, so show_opening_screen makes its
// choice of direct_output only after this returns.
void draw_frame(System& sys) {
  Screen& s = sys.screen;
  draw_title_box(sys);

  s.fill_rectangle(4, 4, texts::panel_fill, 5, 77, 2, 15);
  s.set_colours(15, 4);
  bios_output(sys);
  draw_joined_frame(sys, 2, 79, 14, 19);
  s.draw_vertical_line(28, 14, 19, 1);
  s.draw_vertical_line(53, 14, 19, 1);

  s.fill_rectangle(4, 4, texts::panel_fill, 3, 77, 2, 21);
  s.set_colours(15, 4);
  draw_joined_frame(sys, 2, 79, 21, 23);
}

// Fills the left cells of rows 15 and 16; write_survey_lines completes that column with rows 17
// and 18. The texts are also stored in sys.v.
void write_memory_amounts(System& sys) {
  Vars& v = sys.v;
  MemoryProbes& probes = *sys.host.probes;
  sys.str.assign(v.free_memory_text, sys.str.from_number(probes.free_memory()));
  write_amount(sys, 15, texts::free_memory_label, v.free_memory_text);
  sys.str.assign(v.free_environment_text, sys.str.from_number(probes.free_environment()));
  write_amount(sys, 16, texts::free_environment_label, v.free_environment_text);
}

// Stores each answer as 1 or 0 in sys.v, and write_survey_lines reads these flags instead of
// probing again, so this has to run first. VCPI and EMS are left out here because their probes
// depend on which managers these flags show.
void run_presence_probes(System& sys) {
  Vars& v = sys.v;
  MemoryProbes& probes = *sys.host.probes;
  v.microsoft_emm_present = probe_microsoft_emm(probes) ? 1 : 0;
  v.xms_present = probe_xms(probes) ? 1 : 0;
  v.dpmi_present = probe_dpmi(probes) ? 1 : 0;
  v.desqview_present = probe_desqview(probes) ? 1 : 0;
  v.windows_present = probe_windows(probes) ? 1 : 0;
  v.qemm_present = probe_qemm(probes) ? 1 : 0;
  v.max386_present = probe_386max(probes) ? 1 : 0;
}

// Each service owns fixed cells in rows 15 to 18 and writes either its version or its absent text,
// so no cell stays empty whatever is loaded. The blocks may change places on screen without harm,
// except that VCPI and EMS need manager_found, which is worked out from three of the flags. The
// Microsoft manager has no line of its own and only counts towards that test.
void write_survey_lines(System& sys) {
  Vars& v = sys.v;
  MemoryProbes& probes = *sys.host.probes;

  // XMS has two cells in row 18, the free amount on the left and the version in the middle, so
  // both branches write both.
  if (v.xms_present == 1) {
    sys.str.assign(v.xms_version_text, xms_version(probes));
    sys.str.assign(v.xms_free_text, sys.str.from_number(xms_free_bytes(probes)));
    write_amount(sys, 18, texts::xms_amount_label, v.xms_free_text);
    write_at(sys, kMiddleColumn, 18,
             version_line(sys, texts::xms_version_label, v.xms_version_text));
  } else {
    write_at(sys, kLabelColumn, 18, texts::xms_absent_left);
    write_at(sys, kMiddleColumn, 18, texts::xms_absent);
  }

  if (v.dpmi_present == 1) {
    sys.str.assign(v.dpmi_version_text, dpmi_version(probes));
    write_at(sys, kMiddleColumn, 16,
             version_line(sys, texts::dpmi_version_label, v.dpmi_version_text));
  } else {
    write_at(sys, kMiddleColumn, 16, texts::dpmi_absent);
  }

  if (v.desqview_present == 1) {
    sys.str.assign(v.desqview_version_text, desqview_version(probes));
    write_at(sys, kRightColumn, 15,
             version_line(sys, texts::desqview_version_label, v.desqview_version_text));
  } else {
    write_at(sys, kRightColumn, 15, texts::desqview_absent);
  }

  if (v.windows_present == 1) {
    sys.str.assign(v.windows_version_text, windows_version(probes));
    write_at(sys, kRightColumn, 16,
             version_line(sys, texts::windows_version_label, v.windows_version_text));
  } else {
    write_at(sys, kRightColumn, 16, texts::windows_absent);
  }

  if (v.qemm_present == 1) {
    sys.str.assign(v.qemm_version_text, qemm_version(probes));
    write_at(sys, kRightColumn, 17,
             version_line(sys, texts::qemm_version_label, v.qemm_version_text));
  } else {
    write_at(sys, kRightColumn, 17, texts::qemm_absent);
  }

  if (v.max386_present == 1) {
    // The revision comes from the XMS driver; without one there is no driver to ask.
    sys.str.assign(v.max386_version_text,
                   v.xms_present == 1 ? xms_revision(probes) : version_text_two_digits(0, 0));
    write_at(sys, kRightColumn, 18,
             version_line(sys, texts::max386_version_label, v.max386_version_text));
  } else {
    write_at(sys, kRightColumn, 18, texts::max386_absent);
  }

  // An expanded-memory driver counts only beside one of the three memory managers.
  const bool manager_found =
      v.qemm_present == 1 || v.max386_present == 1 || v.microsoft_emm_present == 1;

  // The conjunction binds tighter than the conditional, so the flag is 1 only when both parts
  // hold. Without a manager the short circuit keeps probe_vcpi from issuing interrupt 67h at all.
  v.vcpi_present = manager_found && probe_vcpi(probes) ? 1 : 0;
  if (v.vcpi_present == 1) {
    sys.str.assign(v.vcpi_version_text, vcpi_version(probes));
    write_at(sys, kMiddleColumn, 15,
             version_line(sys, texts::vcpi_version_label, v.vcpi_version_text));
  } else {
    write_at(sys, kMiddleColumn, 15, texts::vcpi_absent);
  }

  // The same gate applies to EMS: on a 286 with an expanded-memory driver but neither QEMM nor
  // 386MAX, manager_found is false and the row reads as absent, even though probe_ems alone would
  // say yes.
  v.ems_present = manager_found && probe_ems(probes) ? 1 : 0;
  if (v.ems_present == 1) {
    sys.str.assign(v.ems_version_text, ems_version(probes));
    sys.str.assign(v.ems_free_text, sys.str.from_number(ems_free_bytes(probes)));
    write_amount(sys, 17, texts::ems_amount_label, v.ems_free_text);
    write_at(sys, kMiddleColumn, 17,
             version_line(sys, texts::ems_version_label, v.ems_version_text));
  } else {
    write_at(sys, kLabelColumn, 17, texts::ems_absent_left);
    write_at(sys, kMiddleColumn, 17, texts::ems_absent);
  }
}

// Runs after the survey lines and uses row 22, inside the lower frame of rows 21 to 23.
// rebuild_command_line comes first, so that the length test and the output work on the current
// command line.
void write_command_line(System& sys) {
  Vars& v = sys.v;
  Screen& s = sys.screen;
  rebuild_command_line(sys);
  // A line of exactly 75 characters stays whole; one of 76 becomes the separator followed by its
  // first 74 characters. The shortened text replaces command_line_trimmed itself, so later readers
  // of that variable get the cut form too.
  if (sys.str.length(v.command_line_trimmed) > 75) {
    std::string cut;
    sys.str.assign(cut, texts::command_separator);
    sys.str.append(cut, sys.str.cut(v.command_line_trimmed, 1, 74));
    sys.str.assign(v.command_line_trimmed, cut);
    // The notice goes below the frame in its own colours, and the panel's pair is set again
    // afterwards so that the command line in row 22 does not take the notice's black background.
    s.set_colours(14, 0);
    s.write_centred(texts::cut_notice, 24);
    s.set_colours(14, 4);
  }
  s.write_centred(v.command_line_trimmed, 22);
  // The empty text is written for what write_at does around it: the cursor goes to column 1 of row
  // 24, then the raw line end and the colour reset follow.
  write_at(sys, 1, 24, "");
}

}  // namespace

// Draws everything in a fixed order, background first and texts after, then waits in count_down
// and clears up.
void show_opening_screen(System& sys) {
  // The product is cut to 16 bits: above 1820 seconds the tick count wraps.
  const auto ticks = static_cast<int16_t>(sys.v.opening_screen_seconds * 18);
  // Zero seconds switches the opening screen off: the return comes before any drawing or probing,
  // so the display is left as it was and the survey fields in sys.v are not filled. Otherwise the
  // factor 18 approximates the PC timer's 18.2 ticks a second: 10 seconds give 180 ticks, and 1820
  // give 32760, just under the 16-bit limit of 32767.
  if (ticks == 0) return;

  draw_frame(sys);

  // Has to follow draw_frame, whose bios_output call would otherwise come after this choice.
  if (sys.str.equal(sys.v.adapter_name, texts::direct_output_adapter_name)) direct_output(sys);
  sys.screen.set_colours(14, 4);
  write_memory_amounts(sys);
  run_presence_probes(sys);
  write_survey_lines(sys);
  write_command_line(sys);

  // Without a countdown nothing has shown the screen yet; show it once before it goes.
  if (!count_down(sys, ticks)) sys.screen.present();

  // Runs whether or not there was a countdown. The clearing comes last, after the screen has been
  // shown, so nothing of the survey remains for what follows.
  sys.screen.blinking();
  sys.screen.show_cursor();
  sys.screen.clear_screen();
}

}  // namespace quelm
