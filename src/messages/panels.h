#pragma once
// Pieces that several full screens share: the message and help screens' frame and prompt,
// the command line rebuilt from the arguments, and the opening and closing screens' title
// box and countdown.

#include <cstdint>

namespace quelm {

struct System;

/// Backdrop, the title panel with the banner on row 3 and the lower panel (rows 7-22) in
/// `panel_colour`; bright backgrounds, cursor hidden.
void draw_panel_screen(System& sys, int panel_colour);
/// The prompt on row 21 (blinking back on), one key, then the screen cleared.
void prompt_and_wait(System& sys);
/// command_line_raw := the program's command line rebuilt from the argument variables;
/// command_line_trimmed := it trimmed.
void rebuild_command_line(System& sys);
/// A single-line frame drawn with joining lines: the sides in `left` and `right` from `top`
/// to `bottom`, then the top and bottom rows, so the meeting points become corners.
void draw_joined_frame(System& sys, int left, int right, int top, int bottom);
/// Backdrop and the title box with the rule, the banner and the maker's line.
void draw_title_box(System& sys);
/// Counts the seconds of `ticks` down on row 13, 18 ticks each; returns false, drawing
/// nothing, when `ticks` is 18 or less.
bool count_down(System& sys, int16_t ticks);

}  // namespace quelm
