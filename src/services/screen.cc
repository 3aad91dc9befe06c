// The text screen: every operation draws into the frame of 80x25 cells; present() hands the
// frame to the terminal.  Both output modes draw the same way on this host (direct output has
// no visible difference), and the joining lines read the frame in either mode.

#include "services/screen.h"

#include <algorithm>
#include <array>
#include <optional>

#include "host/ascii.h"
#include "services/display.h"
#include "services/system.h"
#include "texts/screen.h"

namespace quelm {
namespace {

constexpr uint8_t kSolidBlock = 219;
constexpr uint8_t kFirstFrameCharacter = 179;
constexpr uint8_t kLastFrameCharacter = 218;

struct BoxCharacters {
  uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
constexpr BoxCharacters kSingleBox{218, 191, 192, 217, 196, 179};
constexpr BoxCharacters kDoubleBox{201, 187, 200, 188, 205, 186};

// The strokes of a frame character: 0 none, 1 single, 2 double, towards each neighbour.
struct Arms {
  int up = 0, down = 0, left = 0, right = 0;
  bool operator==(const Arms&) const = default;
};

// Codes 179 to 218 of code page 437, in order.
constexpr std::array<Arms, 40> kFrameArms{{
    {1, 1, 0, 0},  // 179 │
    {1, 1, 1, 0},  // 180 ┤
    {1, 1, 2, 0},  // 181 ╡
    {2, 2, 1, 0},  // 182 ╢
    {0, 2, 1, 0},  // 183 ╖
    {0, 1, 2, 0},  // 184 ╕
    {2, 2, 2, 0},  // 185 ╣
    {2, 2, 0, 0},  // 186 ║
    {0, 2, 2, 0},  // 187 ╗
    {2, 0, 2, 0},  // 188 ╝
    {2, 0, 1, 0},  // 189 ╜
    {1, 0, 2, 0},  // 190 ╛
    {0, 1, 1, 0},  // 191 ┐
    {1, 0, 0, 1},  // 192 └
    {1, 0, 1, 1},  // 193 ┴
    {0, 1, 1, 1},  // 194 ┬
    {1, 1, 0, 1},  // 195 ├
    {0, 0, 1, 1},  // 196 ─
    {1, 1, 1, 1},  // 197 ┼
    {1, 1, 0, 2},  // 198 ╞
    {2, 2, 0, 1},  // 199 ╟
    {2, 0, 0, 2},  // 200 ╚
    {0, 2, 0, 2},  // 201 ╔
    {2, 0, 2, 2},  // 202 ╩
    {0, 2, 2, 2},  // 203 ╦
    {2, 2, 0, 2},  // 204 ╠
    {0, 0, 2, 2},  // 205 ═
    {2, 2, 2, 2},  // 206 ╬
    {1, 0, 2, 2},  // 207 ╧
    {2, 0, 1, 1},  // 208 ╨
    {0, 1, 2, 2},  // 209 ╤
    {0, 2, 1, 1},  // 210 ╥
    {2, 0, 0, 1},  // 211 ╙
    {1, 0, 0, 2},  // 212 ╘
    {0, 1, 0, 2},  // 213 ╒
    {0, 2, 0, 1},  // 214 ╓
    {2, 2, 1, 1},  // 215 ╫
    {1, 1, 2, 2},  // 216 ╪
    {1, 0, 1, 0},  // 217 ┘
    {0, 1, 0, 1},  // 218 ┌
}};

std::optional<Arms> arms_of(uint8_t ch) {
  if (ch < kFirstFrameCharacter || ch > kLastFrameCharacter) return std::nullopt;
  return kFrameArms[ch - kFirstFrameCharacter];
}

// Mirrors the strokes on the diagonal, so that a vertical line is joined as a horizontal one.
Arms transposed(const Arms& a) {
  return {a.left, a.right, a.up, a.down};
}

// The frame character with these strokes.  Code page 437 has one weight per direction (up and
// down, left and right) and no half strokes, so mixed weights take the heavier one and a lone
// half stroke is drawn through the cell.
uint8_t frame_character(Arms a) {
  const int vertical = std::max(a.up, a.down);
  const int horizontal = std::max(a.left, a.right);
  if (a.up) a.up = vertical;
  if (a.down) a.down = vertical;
  if (a.left) a.left = horizontal;
  if (a.right) a.right = horizontal;
  if (!horizontal) a.up = a.down = vertical;
  if (!vertical) a.left = a.right = horizontal;
  for (size_t i = 0; i < kFrameArms.size(); ++i) {
    if (kFrameArms[i] == a) return static_cast<uint8_t>(kFirstFrameCharacter + i);
  }
  return horizontal == 2 ? 205 : 196;
}

enum class TagEffect { Foreground, Bold, Blink, Highlight, Normal, Reverse, Underline };

struct Tag {
  std::string_view name;
  TagEffect effect;
  int foreground;
};

constexpr std::array<Tag, 22> kTags{{
    {texts::tag_black, TagEffect::Foreground, 0},
    {texts::tag_blink, TagEffect::Blink, 0},
    {texts::tag_blue, TagEffect::Foreground, 1},
    {texts::tag_bold, TagEffect::Bold, 0},
    {texts::tag_bright_blue, TagEffect::Foreground, 9},
    {texts::tag_bright_cyan, TagEffect::Foreground, 11},
    {texts::tag_bright_green, TagEffect::Foreground, 10},
    {texts::tag_bright_magenta, TagEffect::Foreground, 13},
    {texts::tag_bright_red, TagEffect::Foreground, 12},
    {texts::tag_bright_white, TagEffect::Foreground, 15},
    {texts::tag_brown, TagEffect::Foreground, 6},
    {texts::tag_cyan, TagEffect::Foreground, 3},
    {texts::tag_gray, TagEffect::Foreground, 8},
    {texts::tag_green, TagEffect::Foreground, 2},
    {texts::tag_highlight, TagEffect::Highlight, 0},
    {texts::tag_magenta, TagEffect::Foreground, 5},
    {texts::tag_normal, TagEffect::Normal, 0},
    {texts::tag_red, TagEffect::Foreground, 4},
    {texts::tag_reverse, TagEffect::Reverse, 0},
    {texts::tag_underline, TagEffect::Underline, 0},
    {texts::tag_white, TagEffect::Foreground, 7},
    {texts::tag_yellow, TagEffect::Foreground, 14},
}};
static_assert(std::is_sorted(kTags.begin(), kTags.end(),
                             [](const Tag& a, const Tag& b) { return a.name < b.name; }));

const Tag* find_tag(std::string_view name) {
  const std::string folded = ascii_lower_cased(name);
  const auto found =
      std::lower_bound(kTags.begin(), kTags.end(), folded,
                       [](const Tag& tag, const std::string& key) { return tag.name < key; });
  return found != kTags.end() && found->name == folded ? &*found : nullptr;
}

}  // namespace

int Screen::screen_columns() const {
  return std::clamp(sys_.display.columns, 1, Frame::kColumns);
}

int Screen::screen_rows() const {
  return std::clamp(sys_.display.rows, 1, Frame::kRows);
}

uint8_t Screen::attribute(const Colours& colours) const {
  return static_cast<uint8_t>((colours.foreground & 0x0F) | ((colours.background & 0x07) << 4) |
                              (colours.blink ? 0x80 : 0));
}

Cell* Screen::cell(int row, int column) {
  if (row < 1 || row > screen_rows() || column < 1 || column > screen_columns()) return nullptr;
  return &frame_.at(row, column);
}

void Screen::clear_screen() {
  frame_.cells.fill(Cell{' ', 7});
  frame_.cursor_row = 1;
  frame_.cursor_column = 1;
}

void Screen::fill_rectangle(int foreground, int background, std::string_view fill_text, int height,
                            int width, int column, int row) {
  const std::string fill = sys_.str.expand(fill_text, true);
  // An escaped less-than sign is kept as a pair by the expansion; it fills with the sign.
  uint8_t ch = fill.empty() ? 0 : static_cast<uint8_t>(fill[0]);
  if (fill.size() >= 2 && fill[0] == '~' && fill[1] == '<') ch = '<';
  const uint8_t attr = attribute({foreground, background, false});
  for (int r = row; r < row + height; ++r) {
    for (int c = column; c < column + width; ++c) {
      if (Cell* target = cell(r, c)) *target = {ch, attr};
    }
  }
}

void Screen::draw_box(int style, int foreground, int background, int height, int width, int column,
                      int row) {
  if (height < 1 || width < 1) return;
  if (sys_.display.kind == DisplayKind::Monochrome) {
    if (foreground == 1) foreground = 7;
    if (foreground == 9) foreground = 15;
  }
  const uint8_t attr = attribute({foreground, background, false});
  const BoxCharacters& box = style == 1 ? kSingleBox : kDoubleBox;
  auto put = [&](int r, int c, uint8_t ch) {
    if (Cell* target = cell(r, c)) *target = {ch, attr};
  };
  const int last_row = row + height - 1;
  const int last_column = column + width - 1;
  for (int r = row; r <= last_row; ++r) {
    for (int c = column; c <= last_column; ++c) put(r, c, ' ');
  }
  put(row, column, box.top_left);
  put(row, last_column, box.top_right);
  for (int c = column + 1; c < last_column; ++c) put(row, c, box.horizontal);
  for (int r = row + 1; r < last_row; ++r) {
    put(r, column, box.vertical);
    put(r, last_column, box.vertical);
  }
  put(last_row, column, box.bottom_left);
  for (int c = column + 1; c < last_column; ++c) put(last_row, c, box.horizontal);
  put(last_row, last_column, box.bottom_right);
}

void Screen::draw_horizontal_line(int row, int first_column, int last_column, int style) {
  draw_line(false, row, first_column, last_column, style);
}

void Screen::draw_vertical_line(int column, int first_row, int last_row, int style) {
  draw_line(true, column, first_row, last_row, style);
}

// A line runs from `first` to `last` along row (or, when vertical, column) `fixed`; a line
// whose first cell lies beyond its last draws nothing.  The vertical line is worked out as a
// horizontal one on the mirrored screen: "up" and "down" then mean left and right.  Style 1 is
// single, 0 the solid block, any other style double.
void Screen::draw_line(bool vertical, int fixed, int first, int last, int style) {
  const uint8_t attr = attribute(current_);
  const int weight = style == 1 ? 1 : 2;
  auto at = [&](int along, int across) -> Cell* {
    return vertical ? cell(along, across) : cell(across, along);
  };
  auto arms_at = [&](int along, int across) -> Arms {
    const Cell* c = at(along, across);
    const std::optional<Arms> arms = c ? arms_of(c->ch) : std::nullopt;
    if (!arms) return {};
    return vertical ? transposed(*arms) : *arms;
  };
  for (int position = first; position <= last; ++position) {
    Cell* target = at(position, fixed);
    if (!target || target->ch == kSolidBlock) continue;
    if (style == 0) {
      *target = {kSolidBlock, attr};
      continue;
    }
    std::optional<Arms> existing = arms_of(target->ch);
    if (!existing) {
      const BoxCharacters& box = weight == 1 ? kSingleBox : kDoubleBox;
      *target = {vertical ? box.vertical : box.horizontal, attr};
      continue;
    }
    if (vertical) existing = transposed(*existing);
    Arms joined = *existing;
    // Along the line the new stroke takes over; a one-cell line runs through its cell.
    const bool single_cell = first == last;
    joined.left = (existing->left || position > first || single_cell) ? weight : 0;
    joined.right = (existing->right || position < last || single_cell) ? weight : 0;
    if (position == first || position == last) {
      // At the ends the cells above and below tell whether a stroke really comes in.
      const int above = arms_at(position, fixed - 1).down;
      const int below = arms_at(position, fixed + 1).up;
      const int own = std::max(existing->up, existing->down);
      joined.up = above ? (own ? own : above) : 0;
      joined.down = below ? (own ? own : below) : 0;
    }
    target->ch = frame_character(vertical ? transposed(joined) : joined);
    target->attr = attr;
  }
}

void Screen::set_colours(int foreground, int background) {
  if (sys_.display.kind == DisplayKind::Monochrome && foreground == 9) foreground = 15;
  current_.foreground = default_.foreground = foreground;
  current_.background = default_.background = background;
}

void Screen::reset_colours() {
  current_ = default_;
  current_.blink = false;
}

void Screen::next_row() {
  if (frame_.cursor_row < screen_rows()) {
    ++frame_.cursor_row;
    return;
  }
  // Past the last row the screen scrolls up by one; the new row is blank in the current colours.
  const int rows = screen_rows();
  const int columns = screen_columns();
  for (int r = 1; r < rows; ++r) {
    for (int c = 1; c <= columns; ++c) frame_.at(r, c) = frame_.at(r + 1, c);
  }
  const uint8_t attr = attribute(current_);
  for (int c = 1; c <= columns; ++c) frame_.at(rows, c) = {' ', attr};
}

void Screen::put_character(uint8_t ch) {
  if (ch == '\r') {
    frame_.cursor_column = 1;
    return;
  }
  if (ch == '\n') {
    next_row();
    return;
  }
  if (Cell* target = cell(frame_.cursor_row, frame_.cursor_column)) {
    *target = {ch, attribute(current_)};
  }
  if (++frame_.cursor_column > screen_columns()) {
    frame_.cursor_column = 1;
    next_row();
  }
}

bool Screen::apply_tag(std::string_view name, Colours& colours) const {
  const Tag* tag = find_tag(name);
  if (!tag) return false;
  switch (tag->effect) {
    case TagEffect::Foreground:
      colours.foreground = tag->foreground;
      break;
    case TagEffect::Bold:
      // Bright is the fourth foreground bit; setting it twice must not reach the background.
      colours.foreground |= 8;
      break;
    case TagEffect::Blink:
      colours.blink = true;
      break;
    case TagEffect::Highlight:
      colours.foreground = 15;
      colours.background = 0;
      break;
    case TagEffect::Normal:
      colours = default_;
      colours.blink = false;
      break;
    case TagEffect::Reverse: {
      const bool white_on_black = colours.foreground == 7 && colours.background == 0;
      colours.background = 7;
      if (white_on_black) colours.foreground = 0;
      break;
    }
    case TagEffect::Underline:
      if (sys_.display.kind == DisplayKind::Monochrome) {
        colours.foreground = 1;
        colours.background = 1;
      }
      break;
  }
  return true;
}

// A name between "<" and ">" that is in the tag table switches the colours and is not shown.
// Anything else that looks like a tag (an unknown name, or a "<" without a closing ">") is
// shown as the plain characters, so a text with a stray sign loses nothing.  "~<" (kept as a
// pair by the expansion) shows "<" and never starts a tag.
int Screen::interpret_tags(std::string_view text, bool draw) {
  Colours measuring = current_;
  Colours& colours = draw ? current_ : measuring;
  int shown = 0;
  auto show = [&](char ch) {
    ++shown;
    if (draw) put_character(static_cast<uint8_t>(ch));
  };
  size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (ch == '~' && i + 1 < text.size() && text[i + 1] == '<') {
      show('<');
      i += 2;
      continue;
    }
    if (ch == '<') {
      const size_t close = text.find('>', i + 1);
      if (close != std::string_view::npos &&
          apply_tag(text.substr(i + 1, close - i - 1), colours)) {
        i = close + 1;
        continue;
      }
    }
    // Carriage return and line feed move the cursor; they take no column.
    if (ch != '\r' && ch != '\n') {
      show(ch);
    } else if (draw) {
      put_character(static_cast<uint8_t>(ch));
    }
    ++i;
  }
  return shown;
}

void Screen::write_text(std::string_view text) {
  interpret_tags(sys_.str.expand(text, true), true);
}

void Screen::write_raw(std::string_view text) {
  for (const char ch : text) put_character(static_cast<uint8_t>(ch));
}

void Screen::write_centred(std::string_view text, int row) {
  const std::string expanded = sys_.str.expand(text, true);
  const int visible = interpret_tags(expanded, false);
  place_cursor(screen_columns() / 2 - visible / 2, row);
  interpret_tags(expanded, true);
  place_cursor(1, row + 1);
  reset_colours();
}

void Screen::place_cursor(int column, int row) {
  frame_.cursor_column = std::clamp(column, 1, screen_columns());
  frame_.cursor_row = std::clamp(row, 1, screen_rows());
}

void Screen::hide_cursor() {
  if (!cursor_shape_saved_) {
    saved_cursor_shape_ = cursor_shape_;
    cursor_shape_saved_ = true;
  }
  cursor_shape_ = kHiddenCursorShape;
  frame_.cursor_visible = false;
}

void Screen::show_cursor() {
  cursor_shape_ = saved_cursor_shape_;
  cursor_shape_saved_ = false;
  frame_.cursor_visible = (cursor_shape_ & kHiddenCursorShape) == 0;
}

void Screen::bright_backgrounds() {
  frame_.bright_backgrounds = true;
}

void Screen::blinking() {
  frame_.bright_backgrounds = false;
}

void Screen::read_key() {
  present();
  last_key = sys_.host.keyboard->read_key();
  esc_pressed = last_key == 27;
}

void Screen::wait_ticks(int n) {
  present();
  sys_.host.clock->wait_ticks(n);
}

void Screen::present() {
  if (withheld) return;
  frame_.monochrome = sys_.display.kind == DisplayKind::Monochrome;
  presented_ = frame_;
  if (sys_.host.terminal) sys_.host.terminal->present(frame_);
}

void Screen::present_changes() {
  frame_.monochrome = sys_.display.kind == DisplayKind::Monochrome;
  if (presented_ != frame_) present();
}

}  // namespace quelm
