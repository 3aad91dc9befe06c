#pragma once
// Fixed texts of the text screen: the colour tag names and what a too small terminal shows.

#include <string_view>

#include "texts/fixed.h"

namespace quelm::texts {

// The colour tag names, matched without regard to case.  The screen keeps them in this order
// (sorted) and finds a name by binary search.
inline constexpr std::string_view tag_black{"black"};
inline constexpr std::string_view tag_blink{"blink"};
inline constexpr std::string_view tag_blue{"blue"};
inline constexpr std::string_view tag_bold{"bold"};
inline constexpr std::string_view tag_bright_blue{"bright blue"};
inline constexpr std::string_view tag_bright_cyan{"bright cyan"};
inline constexpr std::string_view tag_bright_green{"bright green"};
inline constexpr std::string_view tag_bright_magenta{"bright magenta"};
inline constexpr std::string_view tag_bright_red{"bright red"};
inline constexpr std::string_view tag_bright_white{"bright white"};
inline constexpr std::string_view tag_brown{"brown"};
inline constexpr std::string_view tag_cyan{"cyan"};
inline constexpr std::string_view tag_gray{"gray"};
inline constexpr std::string_view tag_green{"green"};
inline constexpr std::string_view tag_highlight{"highlight"};
inline constexpr std::string_view tag_magenta{"magenta"};
inline constexpr std::string_view tag_normal{"normal"};
inline constexpr std::string_view tag_red{"red"};
inline constexpr std::string_view tag_reverse{"reverse"};
inline constexpr std::string_view tag_underline{"underline"};
inline constexpr std::string_view tag_white{"white"};
inline constexpr std::string_view tag_yellow{"yellow"};

/// Shown on the first line of a terminal smaller than the 80x25 screen, cut to its width.
inline constexpr Fixed terminal_too_small{
    "QUELM needs a terminal of at least 80 columns and 25 rows: please enlarge it."};

}  // namespace quelm::texts
