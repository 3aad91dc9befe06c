#pragma once
// Fixed texts of the settings file.

#include "services/strings.h"

namespace quelm::texts {

/// The yes-value of text settings and flags.
inline constexpr Fixed affirmative_word{"YES"};

}  // namespace quelm::texts
