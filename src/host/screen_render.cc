// The screen grid as ANSI bytes: the whole frame or only what changed, lines for the normal
// screen, and the request to enlarge a terminal that is too small.

#include "host/screen_render.h"

#include <algorithm>
#include <array>

namespace quelm {
namespace {

// PC colour numbers in ANSI order: PC 1 is blue, ANSI 1 is red.
constexpr std::array<int, 8> kAnsiColour{0, 4, 2, 6, 1, 5, 3, 7};

// A cell's looks as one number, so that two cells compare by what the terminal shows.
int style_of(uint8_t attr, bool bright_backgrounds, ColourDepth depth) {
  const bool bit7 = (attr & 0x80) != 0;
  const bool blink = bit7 && !bright_backgrounds;
  if (depth == ColourDepth::Colour) {
    const int foreground = attr & 0x0F;
    const int background = ((attr >> 4) & 0x07) + (bit7 && bright_backgrounds ? 8 : 0);
    return foreground | background << 4 | (blink ? 0x100 : 0);
  }
  // Without colours: what is drawn on light grey or white is reversed, a bright foreground is
  // bold.  The backgrounds of the panels vanish, and with them the frames drawn in the panel's
  // own colour, so the panels keep the single frames they show in colour.
  const int background = ((attr >> 4) & 0x07) | (bit7 && bright_backgrounds ? 0x08 : 0);
  const bool reverse = (background & 0x07) == 0x07;
  const bool bold = (attr & 0x08) != 0;
  return (bold ? 1 : 0) | (blink ? 4 : 0) | (reverse ? 8 : 0);
}

std::string select_graphic_rendition(int style, ColourDepth depth) {
  std::string sgr = "\x1b[0";
  if (depth == ColourDepth::Colour) {
    const int foreground = style & 0x0F;
    const int background = (style >> 4) & 0x0F;
    sgr += ';' + std::to_string(foreground < 8 ? 30 + kAnsiColour[foreground]
                                               : 90 + kAnsiColour[foreground - 8]);
    sgr += ';' + std::to_string(background < 8 ? 40 + kAnsiColour[background]
                                               : 100 + kAnsiColour[background - 8]);
    if (style & 0x100) sgr += ";5";
  } else {
    if (style & 1) sgr += ";1";
    if (style & 4) sgr += ";5";
    if (style & 8) sgr += ";7";
  }
  return sgr + 'm';
}

std::string move_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// Neither a character nor a background of its own shows in the cell.
bool cell_is_empty(const Cell& cell, const Frame& frame) {
  const bool character =
      cell_shows(cell, frame) && cell.ch != ' ' && cell.ch != 0 && cell.ch != 255;
  const bool bright_background = frame.bright_backgrounds && (cell.attr & 0x80) != 0;
  return !character && ((cell.attr >> 4) & 0x07) == 0 && !bright_background;
}

bool row_is_empty(const Frame& frame, int row) {
  for (int column = 1; column <= Frame::kColumns; ++column) {
    if (!cell_is_empty(frame.at(row, column), frame)) return false;
  }
  return true;
}

constexpr int kTerminalDefault = -2;  // no style of style_of

int cursor_row_of(const Frame& frame) {
  return std::clamp(frame.cursor_row, 1, Frame::kRows);
}

}  // namespace

std::string render_frame(const Frame& frame, const Frame* previous, ColourDepth depth) {
  const bool full = previous == nullptr;
  std::string cells;
  int write_row = 0;
  int write_column = 0;
  int current_style = -1;
  for (int row = 1; row <= Frame::kRows; ++row) {
    for (int column = 1; column <= Frame::kColumns; ++column) {
      const Cell& now = frame.at(row, column);
      const uint8_t ch = cell_shows(now, frame) ? now.ch : ' ';
      const int style = style_of(now.attr, frame.bright_backgrounds, depth);
      if (!full) {
        const Cell& before = previous->at(row, column);
        if ((cell_shows(before, *previous) ? before.ch : ' ') == ch &&
            style_of(before.attr, previous->bright_backgrounds, depth) == style) {
          continue;
        }
      }
      if (row != write_row || column != write_column) cells += move_to(row, column);
      if (style != current_style) cells += select_graphic_rendition(style, depth);
      current_style = style;
      cells += cp437_to_utf8(ch);
      write_row = row;
      write_column = column + 1;  // past column 80 this never matches: the next cell moves
    }
  }
  const int cursor_row = std::clamp(frame.cursor_row, 1, Frame::kRows);
  const int cursor_column = std::clamp(frame.cursor_column, 1, Frame::kColumns);
  const bool cursor_moved = full || previous->cursor_row != cursor_row ||
                            previous->cursor_column != cursor_column || !cells.empty();
  // The cursor stays off while cells are written, so that it does not run over the screen.
  bool cursor_on = full ? true : previous->cursor_visible;
  std::string out;
  if (full) out += "\x1b[0m\x1b[2J";
  if (cursor_on && (full || !cells.empty())) {
    out.insert(0, kHideCursor);
    cursor_on = false;
  }
  out += cells;
  if (cursor_moved) out += move_to(cursor_row, cursor_column);
  if (frame.cursor_visible && !cursor_on) out += kShowCursor;
  if (!frame.cursor_visible && cursor_on) out += kHideCursor;
  return out;
}

bool holds_only_lines(const Frame& frame) {
  if (frame.cursor_column != 1) return false;
  for (int row = cursor_row_of(frame); row <= Frame::kRows; ++row) {
    if (!row_is_empty(frame, row)) return false;
  }
  return true;
}

std::string render_lines(const Frame& frame, ColourDepth depth) {
  int first = 1;
  int last = cursor_row_of(frame) - 1;
  while (first <= last && row_is_empty(frame, first)) ++first;
  while (last >= first && row_is_empty(frame, last)) --last;
  std::string out;
  for (int row = first; row <= last; ++row) {
    int end = Frame::kColumns;
    while (end > 0 && cell_is_empty(frame.at(row, end), frame)) --end;
    int current_style = -1;
    for (int column = 1; column <= end; ++column) {
      const Cell& cell = frame.at(row, column);
      // The screen's own white on black is the terminal's own look here, whatever its theme.
      const int style = cell.attr == 0x07 ? kTerminalDefault
                                          : style_of(cell.attr, frame.bright_backgrounds, depth);
      if (style != current_style) {
        out += style == kTerminalDefault ? "\x1b[0m" : select_graphic_rendition(style, depth);
      }
      current_style = style;
      out += cp437_to_utf8(cell_shows(cell, frame) ? cell.ch : ' ');
    }
    out += "\x1b[0m\n";
  }
  return out;
}

std::vector<std::string> wrap_words(std::string_view text, int width) {
  const auto limit = static_cast<size_t>(std::max(width, 1));
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    const size_t blank = text.find(' ', at);
    std::string_view word = text.substr(at, blank == std::string_view::npos ? blank : blank - at);
    at = blank == std::string_view::npos ? text.size() : blank + 1;
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() > limit) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word.substr(0, limit - line.size());
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string render_size_request(std::string_view text, int columns, int rows) {
  std::string request = "\x1b[0m\x1b[2J";
  const auto lines = wrap_words(text, columns);
  for (size_t i = 0; i < lines.size() && i < static_cast<size_t>(rows); ++i) {
    request += move_to(static_cast<int>(i) + 1, 1) + lines[i];
  }
  return request;
}

}  // namespace quelm
