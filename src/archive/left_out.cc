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
    if (std::find(reasons.begin(), reasons.end(), e.reason.text) != reasons.end()) continue;
    if (!reasons.empty()) line += expanded(sys, texts::left_out_and);
    reasons.push_back(e.reason.text);
    line += expanded(sys, e.reason);
  }
  line += expanded(sys, texts::left_out_names);
  const std::string more = expanded(sys, texts::left_out_more);
  for (size_t i = 0; i < left.size(); ++i) {
    // A name's control characters would move the cursor: each shows as '?'.
    std::string name = left[i].name;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    const std::string next = (i == 0 ? std::string() : std::string(" ")) + name;
    const bool last = i + 1 == left.size();
    if (line.size() + next.size() + (last ? 0 : more.size()) > width) {
      line += more;
      break;
    }
    line += next;
  }
  return line;
}

void show_left_out(System& sys, const KindSpec& kind, const std::vector<WorkTree::Left>& left) {
  Screen& s = sys.screen;
  // One row of the 80-column screen, whatever the terminal shows of it.
  const std::string line = left_out_line(sys, kind, left, 80);
  if (line.empty()) return;
  s.place_cursor(1, 2);
  s.write_raw(line);
  s.place_cursor(1, 3);
}

}  // namespace quelm
