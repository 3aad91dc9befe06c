#pragma once
// The two editions built from one source.  Every difference between them lives here, below
// every layer that asks which edition runs.

#include <string_view>

#include "texts/version.h"

namespace quelm {

struct Edition {
  bool network = false;            ///< markers, locks and user limits
  std::string_view program_title;  ///< the banner
  std::string_view edition_label;
  bool error_help_variant = false;  ///< help screen after a usage error: the error variant
};

inline constexpr Edition kNetworkEdition{true, texts::network_title, "Network/Multitasker", true};
inline constexpr Edition kSingleUserEdition{false, texts::single_user_title, "Single-User", false};

}  // namespace quelm
