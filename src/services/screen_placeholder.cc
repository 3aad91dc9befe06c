// Placeholder until the screen services land.
#include "services/display.h"
#include "services/files.h"
#include "services/screen.h"
#include "services/system.h"

namespace quelm {
// Gives Screen operations empty bodies, so calling them changes neither the frame nor the colours
// or cursor. screen.cc defines the same members, so only one of the two can be linked into a
// program.
void Screen::clear_screen() {}
void Screen::fill_rectangle(int, int, std::string_view, int, int, int, int) {}
void Screen::draw_box(int, int, int, int, int, int, int) {}
void Screen::draw_horizontal_line(int, int, int, int) {}
void Screen::draw_vertical_line(int, int, int, int) {}
void Screen::set_colours(int, int) {}
void Screen::reset_colours() {}
void Screen::write_text(std::string_view) {}
void Screen::write_raw(std::string_view) {}
void Screen::write_centred(std::string_view, int) {}
void Screen::place_cursor(int, int) {}
void Screen::hide_cursor() {}
void Screen::show_cursor() {}
void Screen::bright_backgrounds() {}
void Screen::blinking() {}
// Returns at once and leaves last_key and esc_pressed as they were, initially 0 and false.
void Screen::read_key() {}
void Screen::wait_ticks(int) {}
void Screen::present() {}
}  // namespace quelm
