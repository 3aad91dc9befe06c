#pragma once
// The type of every fixed text.  The texts' tables include this alone, so the ground floor
// depends on nothing above it.

#include <string_view>

namespace quelm {

/// A fixed text of the program (texts/): expanded every time it is used.
struct Fixed {
  std::string_view text;
  constexpr operator std::string_view() const { return text; }
};

}  // namespace quelm
