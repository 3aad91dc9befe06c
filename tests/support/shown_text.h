#pragma once

#include <string>

#include "services/strings.h"

namespace quelm::testing {

/// A fixed text as it shows on the screen: without its colour tags.
inline std::string shown(Fixed line) {
  std::string out;
  bool in_tag = false;
  for (char c : line.text) {
    if (c == '<') in_tag = true;
    if (!in_tag) out += c;
    if (c == '>') in_tag = false;
  }
  return out;
}

}  // namespace quelm::testing
