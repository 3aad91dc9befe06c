#include "archive/left_out.h"

#include <algorithm>

#include "archive/kinds.h"
#include "archive/paths.h"
#include "services/system.h"
#include "texts/archive.h"

namespace quelm {

std::string left_out_line(System& sys, const KindSpec& kind,
                          const std::vector<WorkTree::Left>& left, size_t width) {
  if (left.empty()) return {};
  std::string line = std::to_string(left.size());
  line += expanded(sys, left.size() == 1 ? texts::left_out_one : texts::left_out_many);
  line += expanded(sys, kind.code) + expanded(sys, texts::cannot_hold);
  std::vector<std::string_view> reasons;
  for (const WorkTree::Left& e : left) {
    if (std::count(reasons.begin(), reasons.end(), e.reason.text) != 0) continue;
    if (!reasons.empty()) line += expanded(sys, texts::left_out_and);
    reasons.push_back(e.reason.text);
    line += expanded(sys, e.reason);
  }
  line += expanded(sys, texts::left_out_names);
  for (size_t i = 0; i < left.size() && line.size() <= width; ++i) {
    if (i > 0) line += ' ';
    // A name's control characters would move the cursor: each shows as '?'.
    for (const char c : left[i].name) {
      line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
  }
  const std::string more = expanded(sys, texts::left_out_more);
  if (line.size() > width) line = line.substr(0, width - more.size()) + more;
  return line;
}

void show_left_out(System& sys, const KindSpec& kind, const std::vector<WorkTree::Left>& left) {
  Screen& s = sys.screen;
  // Two rows of the 80-column screen at most, the last column of the second left free.
  const std::string line = left_out_line(sys, kind, left, 159);
  if (line.empty()) return;
  s.place_cursor(1, 2);
  s.write_raw(line);
  s.place_cursor(1, 4);
}

}  // namespace quelm
