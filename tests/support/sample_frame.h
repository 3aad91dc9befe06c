#pragma once
// A frame with something in every style the terminal tests look at: text in two colours, box
// characters, the 16 foregrounds, a cell in the last corner and one with bit 7 set.

#include <cstdint>
#include <string_view>

#include "host/terminal.h"

namespace quelm::testing {

inline Frame sample_frame() {
  Frame frame;
  const std::string_view words = "QUELM ╔═╗ colours";
  int column = 3;
  for (size_t i = 0; i < words.size(); ++column) {
    // One cell per code-page-437 character: the box characters are in the frame as codes.
    if (words.substr(i, 3) == "╔") {
      frame.at(2, column).ch = 201;
      i += 3;
    } else if (words.substr(i, 3) == "═") {
      frame.at(2, column).ch = 205;
      i += 3;
    } else if (words.substr(i, 3) == "╗") {
      frame.at(2, column).ch = 187;
      i += 3;
    } else {
      frame.at(2, column).ch = static_cast<uint8_t>(words[i]);
      ++i;
    }
    frame.at(2, column).attr = column <= 11 ? 0x1E : 0x4F;
  }
  for (int c = 1; c <= 16; ++c) {
    frame.at(5, c) = {static_cast<uint8_t>('a' + c), static_cast<uint8_t>(c)};
  }
  frame.at(25, 80) = {'z', 0x4F};
  frame.at(10, 40) = {219, 0xF0};
  frame.cursor_row = 21;
  frame.cursor_column = 26;
  return frame;
}

}  // namespace quelm::testing
