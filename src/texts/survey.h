#pragma once
// Fixed texts of the opening screen (the closing screen uses the rule and countdown too).

#include "services/strings.h"

namespace quelm::texts {

inline constexpr Fixed rule_text{"\xC4   "};  // a single horizontal line
inline constexpr Fixed countdown_label{"Continuing in"};

}  // namespace quelm::texts
