#pragma once
// Fixed texts of the start-up: the command line, its checks and the editions' titles.

#include "services/strings.h"

namespace quelm::texts {

inline constexpr Fixed directory_mark{"/"};

// Archive kinds, tested in the order 1 to 4; the extra accepted code names no kind.
inline constexpr Fixed kind_code_1{"ARJ"};
inline constexpr Fixed kind_code_2{"7ZP"};
inline constexpr Fixed kind_code_3{"TGZ"};
inline constexpr Fixed kind_code_4{"ZIP"};
inline constexpr Fixed extra_accepted_code{"NONE"};

// The help screen's two text variants.
inline constexpr Fixed error_variant_selector{"ERRORHELP"};
inline constexpr Fixed help_variant_selector{"HELPPAGE"};

}  // namespace quelm::texts
