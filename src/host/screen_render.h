#pragma once
// The screen grid turned into the bytes an ANSI terminal shows it by.  Pure: nothing here
// touches a terminal, so that what a screen sends is tested as text.

#include <string>
#include <string_view>
#include <vector>

#include "host/terminal.h"

namespace quelm {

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

/// A cleared terminal of `columns` x `rows` showing `text` wrapped to its width from the top,
/// as many lines as fit.
std::string render_size_request(std::string_view text, int columns, int rows);

}  // namespace quelm
