#include "archive/left_out.h"

#include <algorithm>

#include "archive/kinds.h"
#include "archive/paths.h"
#include "services/system.h"
#include "texts/archive.h"

namespace quelm {
namespace {

/// The words of `text`, split at its blanks.
void add_words(std::string_view text, std::vector<std::string>& pieces) {
  while (!text.empty()) {
    const size_t blank = std::min(text.find(' '), text.size());
    if (blank > 0) pieces.emplace_back(text.substr(0, blank));
    text.remove_prefix(std::min(blank + 1, text.size()));
  }
}

/// `pieces` on rows of `widths`, a blank between two on one row. A piece that does not fit
/// the rest of its row starts the next row; once one fits no row left, the text is cut at
/// that row's end and `more` closes it.
std::vector<std::string> laid_out(const std::vector<std::string>& pieces,
                                  std::span<const size_t> widths, const std::string& more) {
  std::vector<std::string> rows(1);
  for (const std::string& piece : pieces) {
    if (!rows.back().empty() && rows.size() < widths.size() &&
        rows.back().size() + 1 + piece.size() > widths[rows.size() - 1]) {
      rows.emplace_back();
    }
    std::string& row = rows.back();
    const size_t width = widths[rows.size() - 1];
    if (!row.empty()) row += ' ';
    row += piece;
    if (row.size() > width) {
      row.resize(width - std::min(more.size(), width));
      while (!row.empty() && row.back() == ' ') row.pop_back();
      row += more;
      break;
    }
  }
  return rows;
}

}  // namespace

std::vector<std::string> left_out_rows(System& sys, const KindSpec& kind,
                                       const std::vector<WorkTree::Left>& left,
                                       std::span<const size_t> widths) {
  if (left.empty()) return {};
  std::string head = std::to_string(left.size());
  head += expanded(sys, left.size() == 1 ? texts::left_out_one : texts::left_out_many);
  head += expanded(sys, kind.code) + expanded(sys, texts::cannot_hold);
  std::vector<std::string_view> reasons;
  for (const WorkTree::Left& e : left) {
    if (std::count(reasons.begin(), reasons.end(), e.reason.text) != 0) continue;
    if (!reasons.empty()) head += expanded(sys, texts::left_out_and);
    reasons.push_back(e.reason.text);
    head += expanded(sys, e.reason);
  }
  head += expanded(sys, texts::left_out_names);
  // The head's words may go to the next row one by one; a name goes whole or is cut.
  std::vector<std::string> pieces;
  add_words(head, pieces);
  for (const WorkTree::Left& e : left) {
    std::string& name = pieces.emplace_back();
    // A name's control characters would move the cursor: each shows as '?'.
    for (const char c : e.name) {
      name += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
  }
  return laid_out(pieces, widths, expanded(sys, texts::left_out_more));
}

void show_left_out(System& sys, const KindSpec& kind, const std::vector<WorkTree::Left>& left) {
  Screen& s = sys.screen;
  // Two rows of the 80-column screen at most, the last column of the second left free.
  constexpr size_t columns = Frame::kColumns;
  constexpr size_t widths[] = {columns, columns - 1};
  const std::vector<std::string> rows = left_out_rows(sys, kind, left, widths);
  if (rows.empty()) return;
  for (size_t i = 0; i < rows.size(); ++i) {
    s.place_cursor(1, 2 + static_cast<int>(i));
    s.write_raw(rows[i]);
  }
  s.place_cursor(1, 4);
}

}  // namespace quelm
