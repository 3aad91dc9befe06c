#pragma once
// The real terminal behind the Terminal and Keyboard interfaces, and the pure pieces it is
// built from: the ANSI renderer (frame -> bytes) and the key byte parser (bytes -> keys).
//
// On a terminal a full screen sits at the terminal's top-left corner, in the terminal's
// alternate screen; a larger terminal shows blanks to the right and below, a smaller one a
// request to enlarge it.  Outside programs run on the normal screen, and a frame that holds
// only lines written from the top (the notices above an archiver's output) is written there
// as lines.  Without a terminal on standard output every present writes the frame as plain
// text and no escape code is ever written.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/keyboard.h"
#include "host/terminal.h"

namespace quelm {

/// The code-page-437 character that `utf8` (one encoded character) shows, if any.
std::optional<uint8_t> utf8_to_cp437(std::string_view utf8);

/// How the renderer turns attributes into ANSI codes.
enum class ColourDepth {
  Colour,      ///< 16 foregrounds, 8 backgrounds (16 while bit 7 means bright background).
  Monochrome,  ///< Bold, reverse and blink only: bright foregrounds bold, light backgrounds
               ///< reversed, the other backgrounds left out.
};

/// The bytes that turn a terminal showing `previous` into one showing `frame`.  With no
/// previous frame (first draw, after an outside program, after a resize) the terminal is
/// cleared and every cell written; otherwise only the cells that look different are written
/// and an unchanged frame gives an empty text.  The cursor ends at the frame's cursor.
std::string render_frame(const Frame& frame, const Frame* previous, ColourDepth depth);

/// True for a frame with nothing at or below its cursor, which stands at the start of a row:
/// lines written from the top, below which an outside program writes on.
bool holds_only_lines(const Frame& frame);

/// The rows of such a frame above its cursor, from the first to the last that shows anything,
/// as lines for the normal screen (colours kept, trailing blanks cut, each ending in a line feed,
/// as a program's line does).
std::string render_lines(const Frame& frame, ColourDepth depth);

/// `text` in lines of at most `width` characters, broken at blanks (a longer word is cut).
std::vector<std::string> wrap_words(std::string_view text, int width);

/// Tells keys apart in the byte stream of a terminal in raw mode.  An Esc byte is a key of its
/// own only when nothing follows within kEscapeWaitMs; otherwise it starts an escape sequence
/// (a cursor or function key, which gives 0) or an Alt combination (also 0).  Delete gives 8
/// (backspace), line feed 13 (Enter), and a UTF-8 character its code-page-437 code (0 when it
/// has none).
class KeyParser {
 public:
  static constexpr int kEscapeWaitMs = 50;

  /// `bytes` arrived `elapsed_ms` after the previous call (empty `bytes`: only time passed).
  /// Returns the keys completed, in order.
  std::vector<int> feed(std::string_view bytes, int elapsed_ms);
  /// The input ended: what is pending becomes a key.
  std::vector<int> finish();
  /// True while bytes wait for the rest of a sequence (the caller waits at most
  /// kEscapeWaitMs before it reports the time passed).
  bool waiting() const { return !pending_.empty(); }
  void clear() { pending_.clear(); }

 private:
  void take(uint8_t byte, std::vector<int>& keys);
  void flush(std::vector<int>& keys);
  std::string pending_;
};

/// Keys from a pipe or file: one key a byte, line feed and a carriage return followed by a line
/// feed each count once as Enter (13), Delete gives 8.  Returns nothing for a byte that only
/// completes the previous key.
class PlainKeys {
 public:
  std::optional<int> feed(uint8_t byte);

 private:
  bool after_carriage_return_ = false;
};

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
