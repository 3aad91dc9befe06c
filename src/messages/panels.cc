/*
 * Draws the parts that full screens are put together from, all through sys.screen. A message
 * screen starts with draw_panel_screen, adds its own text and ends with prompt_and_wait; the
 * closing screen starts with draw_title_box and goes on to count_down. Both openings clear the
 * screen, hide the cursor and turn bright backgrounds on. prompt_and_wait undoes that itself, but
 * after count_down it is left to the caller. rebuild_command_line draws nothing and only fills two
 * variables.
 */
#include "messages/panels.h"

#include <string>

#include "services/system.h"
#include "texts/messages.h"
#include "texts/startup.h"
#include "texts/survey.h"

namespace quelm {
namespace {

/// A cleared screen with the backdrop on rows 1 to 24, bright backgrounds, cursor hidden.
void draw_backdrop(Screen& s) {
  s.clear_screen();
  s.hide_cursor();
  s.bright_backgrounds();
  s.fill_rectangle(7, 0, texts::background_fill, 24, 80, 1, 1);
}

}  // namespace

void draw_panel_screen(System& sys, int panel_colour) {
  Screen& s = sys.screen;
  draw_backdrop(s);
  // Each box in colour 0 is drawn first, two columns to the right of and one row below the panel
  // that then covers most of it, so what still shows looks like a shadow.
  s.draw_box(2, 0, 0, 3, 74, 5, 3);
  s.draw_box(2, 1, 1, 3, 74, 3, 2);
  s.draw_box(1, 15, 1, 3, 72, 4, 2);
  s.draw_box(2, 0, 0, 16, 74, 5, 8);
  s.draw_box(2, panel_colour, panel_colour, 16, 74, 3, 7);
  s.draw_box(1, 15, panel_colour, 16, 72, 4, 7);
  s.set_colours(14, 1);
  s.write_centred(sys.v.program_title, 3);
}

void prompt_and_wait(System& sys) {
  Screen& s = sys.screen;
  s.blinking();
  s.set_colours(0, 7);
  s.place_cursor(26, 21);
  s.write_text(texts::prompt);
  s.write_raw(texts::line_end);
  s.reset_colours();
  s.write_raw(texts::closing_text);
  s.read_key();
  s.set_colours(7, 0);
  s.show_cursor();
  s.clear_screen();
}

void rebuild_command_line(System& sys) {
  Vars& v = sys.v;
  std::string line;
  // The separator goes in front of the value, and an empty value still adds one.
  auto add = [&](const std::string& value) {
    sys.str.append(line, texts::command_separator);
    sys.str.append(line, value);
  };
  sys.str.append(line, v.own_name);
  add(v.work_drive);
  add(v.work_dir);
  add(v.archive_base);
  add(v.archive_operations);
  sys.str.append(line, texts::command_separator);
  if (v.program_has_dir == 1) {
    sys.str.append(line, texts::directory_mark);
    sys.str.append(line, v.program_dir);
    sys.str.append(line, texts::directory_mark);
  }
  sys.str.append(line, v.program_name);
  for (const std::string* argument :
       {&v.program_arg_1, &v.program_arg_2, &v.program_arg_3, &v.program_arg_4, &v.program_arg_5,
        &v.program_arg_6, &v.program_arg_7, &v.program_arg_8}) {
    add(*argument);
  }
  sys.str.assign(v.command_line_raw, line);
  sys.str.trim(v.command_line_trimmed, v.command_line_raw);
}

void draw_joined_frame(System& sys, int left, int right, int top, int bottom) {
  Screen& s = sys.screen;
  s.draw_vertical_line(left, top, bottom, 1);
  s.draw_vertical_line(right, top, bottom, 1);
  s.draw_horizontal_line(top, left, right, 1);
  s.draw_horizontal_line(bottom, left, right, 1);
}

void draw_title_box(System& sys) {
  Screen& s = sys.screen;
  draw_backdrop(s);
  s.draw_box(2, 0, 0, 10, 59, 12, 3);
  s.draw_box(2, 1, 1, 10, 59, 10, 2);
  s.draw_box(2, 11, 1, 10, 57, 11, 2);
  s.fill_rectangle(11, 1, texts::rule_text, 1, 53, 13, 5);
  s.set_colours(14, 1);
  s.write_centred(sys.v.program_title, 3);
  s.write_centred(sys.v.maker_line, 4);
}

bool count_down(System& sys, int16_t ticks) {
  if (ticks <= 18) return false;
  Vars& v = sys.v;
  Screen& s = sys.screen;
  s.set_colours(14, 0);
  // Whole seconds only: 100 ticks give 5, the 10 left over are dropped, and the loop shows 5, 4,
  // 3, 2, 1.
  v.countdown_seconds = static_cast<int16_t>(ticks / 18);
  for (v.countdown_step = 1; v.countdown_step <= v.countdown_seconds; ++v.countdown_step) {
    v.countdown_remaining = static_cast<int16_t>(v.countdown_seconds - v.countdown_step + 1);
    sys.str.assign(v.countdown_text, sys.str.from_number(v.countdown_remaining));
    std::string line;
    sys.str.assign(line, texts::countdown_label);
    sys.str.append(line, v.countdown_text);
    sys.str.append(line, texts::command_separator);
    s.write_centred(line, 13);
    s.wait_ticks(18);
    // Puts the backdrop back over the text. The next one can be shorter, as from 10 to 9, and
    // would leave a character of the old one standing.
    s.fill_rectangle(7, 0, texts::background_fill, 1, 16, 32, 13);
  }
  s.set_colours(7, 0);
  return true;
}

}  // namespace quelm
