// Code page 437 as Unicode: every byte of the PC character set and the character it shows.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "host/terminal.h"

namespace quelm {
namespace {

// Code 0 shows as a blank on the PC screen; codes 1-31 and 127 are the PC's glyphs, not
// control characters; 255 is the no-break space.
constexpr std::array<std::string_view, 256> kCp437 = {
    " ", "☺", "☻",  "♥",      "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",  "◄",
    "↕", "‼", "¶",  "§",      "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",
    "$", "%", "&",  "'",      "(", ")", "*", "+", ",", "-", ".", "/", "0", "1", "2", "3", "4",  "5",
    "6", "7", "8",  "9",      ":", ";", "<", "=", ">", "?", "@", "A", "B", "C", "D", "E", "F",  "G",
    "H", "I", "J",  "K",      "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",  "Y",
    "Z", "[", "\\", "]",      "^", "_", "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",  "k",
    "l", "m", "n",  "o",      "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}",
    "~", "⌂", "Ç",  "ü",      "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä",  "Å",
    "É", "æ", "Æ",  "ô",      "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á",  "í",
    "ó", "ú", "ñ",  "Ñ",      "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓",  "│",
    "┤", "╡", "╢",  "╖",      "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─",  "┼",
    "╞", "╟", "╚",  "╔",      "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓",  "╫",
    "╪", "┘", "┌",  "█",      "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ",  "Θ",
    "Ω", "δ", "∞",  "φ",      "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·",  "√",
    "ⁿ", "²", "■",  "\u00A0",
};

}  // namespace

std::string_view cp437_to_utf8(uint8_t ch) {
  return kCp437[ch];
}

std::optional<uint8_t> utf8_to_cp437(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  // Code 0 and the blank share their picture; a typed blank is the blank.
  for (int code = 1; code < 256; ++code) {
    if (kCp437[static_cast<size_t>(code)] == utf8) return static_cast<uint8_t>(code);
  }
  return std::nullopt;
}

bool cell_shows(const Cell& cell, const Frame& frame) {
  const int foreground = cell.attr & 0x0F;
  const int background = (cell.attr >> 4) & 0x07;
  // A monochrome adapter shows every attribute but black on black.
  if (frame.monochrome) return (foreground & 0x07) != 0 || background != 0;
  const bool bright = frame.bright_backgrounds && (cell.attr & 0x80) != 0;
  return foreground != background + (bright ? 8 : 0);
}

std::string frame_to_text(const Frame& frame) {
  std::string text;
  text.reserve(Frame::kRows * (Frame::kColumns + 1));
  for (int row = 1; row <= Frame::kRows; ++row) {
    std::string line;
    for (int column = 1; column <= Frame::kColumns; ++column) {
      const Cell& cell = frame.at(row, column);
      line += cell_shows(cell, frame) ? cp437_to_utf8(cell.ch) : " ";
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace quelm
