// The two stop shortcuts for an archive that another run holds, and the one-line notices that
// stand above an archiver's own output.

#include "messages/messages.h"
// Up a layer: a stop shortcut ends the run (end_run), as every message after the start-up
// checks does.
#include "runcontrol/runcontrol.h"
#include "services/system.h"
#include "texts/messages.h"

namespace quelm {
namespace {

/// A clear screen with `notice` white on red, centred on row 1; output goes on at row 2.
void show_notice(System& sys, Fixed notice) {
  Screen& s = sys.screen;
  s.clear_screen();
  s.bright_backgrounds();
  s.set_colours(15, 4);
  s.write_centred(notice, 1);
  s.set_colours(7, 0);
  s.blinking();
}

}  // namespace

void stop_unpack_locked(System& sys) {
  sys.str.assign(sys.v.message_key, texts::key_unpack_locked);
  show_message(sys);
  end_run(sys);
}

void stop_repack_locked(System& sys) {
  sys.str.assign(sys.v.message_key, texts::key_repack_locked);
  show_message(sys);
  end_run(sys);
}

void show_repack_notice(System& sys) {
  show_notice(sys, texts::repack_notice);
}

void show_unpack_notice(System& sys) {
  show_notice(sys, texts::unpack_notice);
}

}  // namespace quelm
