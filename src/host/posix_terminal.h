#pragma once
// The real terminal behind the Terminal and Keyboard interfaces: raw mode, the alternate
// screen and the signals that must give the terminal back.  It draws with the renderer
// (host/screen_render.h) and reads keys with the key parser (host/key_parser.h).
//
// On a terminal a full screen sits at the terminal's top-left corner, in the terminal's
// alternate screen; a larger terminal shows blanks to the right and below, a smaller one a
// request to enlarge it.  Outside programs run on the normal screen, and a frame that holds
// only lines written from the top (the notices above an archiver's output) is written there
// as lines.  Without a terminal on standard output every present writes the frame as plain
// text and no escape code is ever written.

#include <memory>

#include "host/keyboard.h"
#include "host/terminal.h"

namespace quelm {

/// What the process was started with, read in one place.
struct TerminalSetup {
  int output_fd = 1;
  /// Standard input, or the controlling terminal when only standard output is a terminal.
  int input_fd = 0;
  bool output_is_terminal = false;
  bool input_is_terminal = false;
  /// False on a terminal that understands no escape codes (TERM=dumb): screens as plain text.
  bool escape_codes = false;
  /// No colours: NO_COLOR set, or on a terminal TERM unset or dumb, or a terminal type whose
  /// terminfo entry has fewer than 8 colours or none.
  bool monochrome = false;
};

/// Reads isatty of standard input and output, TERM, NO_COLOR and the terminal type's terminfo
/// entry; opens the controlling terminal for the keys when standard output is a terminal and
/// standard input is not (as a pager does).
TerminalSetup detect_terminal_setup();

/// A terminal and its keyboard on the given descriptors (tests pass pipes).
std::unique_ptr<Terminal> make_terminal(const TerminalSetup& setup);
std::unique_ptr<Keyboard> make_keyboard(Terminal& terminal);

}  // namespace quelm
