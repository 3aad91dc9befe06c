#include "services/display.h"

#include "services/system.h"
#include "texts/services.h"

namespace quelm {

// The terminal's cursor is not read back: the frame's cursor is what every screen draws at.
void refresh_display_state(System& sys) {
  const VideoInfo video = sys.host.terminal->video_info();
  DisplayState& display = sys.display;
  display.kind = video.video_mode == 7 ? DisplayKind::Monochrome : DisplayKind::Colour;
  display.retrace_waiting = display.kind == DisplayKind::Colour && !video.answers_ega_information;
  display.columns = video.bios_columns;
  // A BIOS that keeps no last-row number leaves it 0; anything up to 20 means 25 rows.
  display.rows = video.bios_last_row > 20 ? video.bios_last_row + 1 : 25;
}

std::string adapter_name(System& sys) {
  const VideoInfo video = sys.host.terminal->video_info();
  Fixed name = texts::adapter_cga;
  if (video.video_mode == 7) {
    name = texts::adapter_mono;
  } else if (video.answers_display_combination) {
    const int code = video.alternate_display_code != 0 ? video.alternate_display_code
                                                       : video.active_display_code;
    name = code < 10 ? texts::adapter_vga : texts::adapter_mcga;
  } else if (video.answers_ega_information) {
    name = texts::adapter_ega;
  }
  return sys.str.expand(name, false);
}

void bios_output(System& sys) {
  sys.display.output_mode = OutputMode::Bios;
}

void direct_output(System& sys) {
  sys.display.output_mode = OutputMode::Direct;
}

}  // namespace quelm
