// How every run past the start-up checks ends: this run's marker files go (network edition),
// the closing screen stays for the configured seconds, and the program leaves the work
// directory and exits with 0.

#include <string>

#include "messages/panels.h"
#include "runcontrol/runcontrol.h"
#include "services/exit.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/messages.h"
#include "texts/runcontrol.h"
#include "texts/startup.h"
#include "texts/survey.h"

namespace quelm {
namespace {

/// Deletes `base` + joining text + `marker_name` when this run holds that marker (its name is
/// kept only while it does) and it exists.  With no name held nothing is deleted: a file of
/// that name is another run's, created after this one gave its slot up.
void remove_marker(System& sys, const std::string& base, std::string& marker_name) {
  if (marker_name.empty()) return;
  std::string marker;
  sys.str.assign(marker, base);
  sys.str.append(marker, texts::joining_text);
  sys.str.append(marker, marker_name);
  marker_name.clear();
  if (file_exists(sys, marker)) delete_file(sys, marker);
}

}  // namespace

void end_run(System& sys) {
  Vars& v = sys.v;
  // Packing, when the run got to it, ends here: the closing screen is no part of it.
  if (v.program_ended_ns != 0 && v.packing_ended_ns == 0) {
    v.packing_ended_ns = sys.host.storage->now_ns();
  }
  if (sys.edition.network) {
    remove_marker(sys, v.side_file_base, v.in_use_marker_name);
    std::string program_base;
    sys.str.assign(program_base, v.home_dir);
    sys.str.append(program_base, v.program_name);
    remove_marker(sys, program_base, v.user_marker_name);
  }
  show_closing_screen(sys);
  leave_and_exit(sys);
}

void show_closing_screen(System& sys) {
  Vars& v = sys.v;
  Screen& s = sys.screen;
  // Seconds become clock ticks in the 16-bit setting itself.
  v.closing_screen_seconds = static_cast<int16_t>(v.closing_screen_seconds * 18);
  const int16_t ticks = v.closing_screen_seconds;
  if (ticks == 0) return;

  draw_title_box(sys);
  s.place_cursor(1, 24);
  s.write_raw("");
  s.write_raw(texts::line_end);
  s.reset_colours();
  count_down(sys, ticks);
  s.blinking();
  s.show_cursor();
  s.clear_screen();
}

void leave_and_exit(System& sys) {
  select_drive(sys, texts::leave_drive);
  change_directory(sys, texts::directory_mark);
  end_program(0);
}

}  // namespace quelm
