// The renderer and code page 437 without a terminal: the bytes a frame is drawn by, fed to a
// small terminal emulator that shows what a person would see.

#include "host/screen_render.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/terminal.h"
#include "support/sample_frame.h"

namespace quelm {
namespace {

using testing::sample_frame;

// A small terminal emulator: enough of the codes the renderer sends to tell what a person
// would see (a character and the graphic rendition in force when it was written, per cell).
struct Emulator {
  // One string per cell, not one byte, because a single character such as ═ takes three bytes in
  // UTF-8.
  std::array<std::string, Frame::kRows * Frame::kColumns> text;
  std::array<std::string, Frame::kRows * Frame::kColumns> rendition;
  // Rows and columns count from 1, as they do in the terminal's own cursor codes and in Frame::at.
  int row = 1;
  int column = 1;
  bool cursor_visible = true;
  // The parameters of the last m code, kept word for word. A new code replaces them and adds
  // nothing to them, which matches a terminal only while each rendition begins with the reset 0.
  std::string current = "0";
  std::vector<std::string> unknown;  // codes it does not know

  Emulator() {
    text.fill("?");  // a screen with something on it, so that a full draw must clear it
    // No m code can produce this word, so a cell that a full draw skips cannot pass a comparison
    // of renditions.
    rendition.fill("garbage");
  }
  // Turns a 1-based position into a row-major index: row 2, column 5 is kColumns + 4. The range is
  // not checked.
  std::string& text_at(int r, int c) { return text[(r - 1) * Frame::kColumns + (c - 1)]; }
  std::string& rendition_at(int r, int c) { return rendition[(r - 1) * Frame::kColumns + (c - 1)]; }

  // Carries cells, cursor and rendition over from one call to the next, so a full draw can be
  // followed by an update. An escape sequence must be whole within one call. The function returns
  // void because the ASSERT macros need that; a failed one leaves apply but lets the calling test
  // go on.
  void apply(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      if (bytes[i] == '\x1b') {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        // Parameters run up to the first byte from 0x40 to 0x7E, which names the operation: in
        // ESC[0;37m they are "0;37" and the final byte is m.
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        ASSERT_LT(end, bytes.size());
        const std::string params(bytes.substr(i + 2, end - i - 2));
        const char final = bytes[end];
        if (final == 'H') {
          // Both numbers must be present: "12;7" gives row 12, column 7, while empty parameters
          // would make std::stoi throw.
          const auto semicolon = params.find(';');
          row = std::stoi(params.substr(0, semicolon));
          column = std::stoi(params.substr(semicolon + 1));
        } else if (final == 'm') {
          current = params;
        } else if (final == 'J' && params == "2") {
          // Cleared cells take the rendition in force, so the order of a colour code and the clear
          // shows in the result. The cursor stays where it was.
          for (int r = 1; r <= Frame::kRows; ++r) {
            for (int c = 1; c <= Frame::kColumns; ++c) {
              text_at(r, c) = " ";
              rendition_at(r, c) = current;
            }
          }
        } else if (params == "?25" && (final == 'l' || final == 'h')) {
          cursor_visible = final == 'h';
        } else {
          // Kept and not failed on here; expect_shows requires the list to be empty.
          unknown.push_back(params + final);
        }
        i = end + 1;
        continue;
      }
      const auto lead = static_cast<uint8_t>(bytes[i]);
      // The lead byte gives the length of the character: 0xE2, which starts the box-drawing
      // characters, means three bytes. Well-formed UTF-8 is assumed.
      const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      ASSERT_GE(lead, 0x20) << "a control byte on the screen";
      // After the last column is written, column stands at kColumns + 1, which is allowed until
      // another character arrives. The emulator never wraps, so the renderer has to place the
      // cursor before going on to another row.
      ASSERT_LE(column, Frame::kColumns) << "written past the last column";
      text_at(row, column) = std::string(bytes.substr(i, length));
      rendition_at(row, column) = current;
      ++column;
      i += length;
    }
  }
};

// Compares what is visible, not what is stored: a character that cell_shows rejects must appear as
// a blank. Renditions are left to the caller. The ASSERT stops at the first wrong cell, so a bad
// frame does not report every cell.
void expect_shows(Emulator& screen, const Frame& frame) {
  for (int r = 1; r <= Frame::kRows; ++r) {
    for (int c = 1; c <= Frame::kColumns; ++c) {
      const Cell& cell = frame.at(r, c);
      ASSERT_EQ(screen.text_at(r, c), cell_shows(cell, frame) ? cp437_to_utf8(cell.ch) : " ")
          << r << "," << c;
    }
  }
  // The cursor must end where the frame puts it, wherever drawing the cells left it.
  EXPECT_EQ(screen.row, frame.cursor_row);
  EXPECT_EQ(screen.column, frame.cursor_column);
  EXPECT_EQ(screen.cursor_visible, frame.cursor_visible);
  EXPECT_TRUE(screen.unknown.empty());
}

TEST(Cp437Test, CharactersAsUnicode) {
  struct Case {
    uint8_t code;
    const char* utf8;
  } cases[] = {{0, " "},   {1, "☺"},   {27, "←"},  {65, "A"},      {127, "⌂"},
               {130, "é"}, {176, "░"}, {179, "│"}, {197, "┼"},     {206, "╬"},
               {219, "█"}, {225, "ß"}, {254, "■"}, {255, "\u00A0"}};
  for (const auto& c : cases) EXPECT_EQ(cp437_to_utf8(c.code), c.utf8) << int{c.code};
  // Starts at 1 because codes 0 and 32 both show as a space, and the way back from a space can
  // give only one of them, 32.
  for (int code = 1; code < 256; ++code) {
    const auto ch = static_cast<uint8_t>(code);
    EXPECT_EQ(utf8_to_cp437(cp437_to_utf8(ch)), ch) << code;
  }
  // A character outside the code page gives no code, not a substitute.
  EXPECT_EQ(utf8_to_cp437("€"), std::nullopt);
}

TEST(Cp437Test, FrameAsPlainText) {
  Frame frame = sample_frame();
  // Code 0 reads as a blank, so it must be trimmed with the rest of row 1, leaving lines[0] empty.
  frame.at(1, 1).ch = 0;
  const std::string text = frame_to_text(frame);
  std::vector<std::string> lines;
  size_t start = 0;
  // Leaves start just past the last line feed, so it equals the size of the text only if nothing
  // follows that line feed.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends in a line feed";
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "  QUELM ╔═╗ colours");
  EXPECT_EQ(lines[9], std::string(39, ' ') + "█");
  // The list counts from 0 and the frame from 1: this is row 25, where 79 blanks put the z in
  // column 80.
  EXPECT_EQ(lines[24], std::string(79, ' ') + "z");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// What a person sees: a character in its own background colour does not show.
TEST(Cp437Test, CharactersInTheirBackgroundColourDoNotShow) {
  // The low four bits are the character's colour, the high ones the background. 0x11 is blue on
  // blue and hides; 0x14 is red on blue and shows. Bit 7 counts as background only with bright
  // backgrounds: 0xF7 is otherwise 7 on 7 and hides, but becomes 7 on 15 and shows. On a
  // monochrome frame equal colours do not always hide: 0x11 shows there, while 0x08, which shows
  // no character, hides.
  struct Case {
    uint8_t attr;
    bool bright_backgrounds;
    bool monochrome;
    bool shows;
  } cases[] = {
      {0x07, false, false, true},  {0x00, false, false, false}, {0x11, false, false, false},
      {0x44, false, false, false}, {0x14, false, false, true},  {0x87, false, false, true},
      {0xF7, false, false, false}, {0xF7, true, false, true},   {0x88, true, false, false},
      {0x8F, true, false, true},   {0x09, false, false, true},  {0x11, false, true, true},
      {0x00, false, true, false},  {0x08, false, true, false},  {0x70, false, true, true},
  };
  for (const auto& c : cases) {
    Frame frame;
    frame.bright_backgrounds = c.bright_backgrounds;
    frame.monochrome = c.monochrome;
    frame.at(1, 2) = {'X', c.attr};
    // Trailing blanks are trimmed from a row, so a hidden X leaves row 1 empty, without even the
    // blank before it.
    const std::string expected = c.shows ? " X\n" : "\n";
    EXPECT_EQ(frame_to_text(frame).substr(0, expected.size()), expected) << std::hex << int{c.attr};
    Emulator screen;
    screen.apply(
        render_frame(frame, nullptr, c.monochrome ? ColourDepth::Monochrome : ColourDepth::Colour));
    EXPECT_EQ(screen.text_at(1, 2), c.shows ? "X" : " ") << std::hex << int{c.attr};
  }
}

// A null previous frame asks for a full draw, which must work whatever the screen held. Both
// cursor states are tried because the draw hides the cursor first and must show it again only if
// the frame wants that.
TEST(RendererTest, FullDrawShowsTheWholeFrame) {
  Frame frame = sample_frame();
  for (const bool visible : {true, false}) {
    frame.cursor_visible = visible;
    const std::string bytes = render_frame(frame, nullptr, ColourDepth::Colour);
    EXPECT_EQ(bytes.rfind("\x1b[?25l", 0), 0u) << "the cursor is off while the cells go out";
    Emulator screen;
    screen.apply(bytes);
    expect_shows(screen, frame);
  }
}

// Even the codes that hide and place the cursor must be left out when nothing differs.
TEST(RendererTest, UnchangedFrameSendsNothing) {
  const Frame frame = sample_frame();
  EXPECT_EQ(render_frame(frame, &frame, ColourDepth::Colour), "");
  EXPECT_EQ(render_frame(frame, &frame, ColourDepth::Monochrome), "");
}

// Each change is drawn over an emulator already showing the old frame, so a cell the update
// wrongly leaves out keeps its old content and fails the comparison.
TEST(RendererTest, ChangesSendOnlyWhatDiffers) {
  const Frame before = sample_frame();
  struct Case {
    const char* what;
    void (*change)(Frame&);
    // An upper limit that catches needless redrawing. Hiding the cursor gets 6, exactly the length
    // of ESC[?25l, so nothing else may be sent with it.
    size_t at_most;  // bytes
  } cases[] = {
      {"one cell", [](Frame& f) { f.at(12, 7).ch = 'x'; }, 40},
      {"one colour", [](Frame& f) { f.at(2, 5).attr = 0x4E; }, 40},
      {"cursor moved", [](Frame& f) { f.cursor_column = 30; }, 10},
      {"cursor hidden", [](Frame& f) { f.cursor_visible = false; }, 6},
      {"a word on row 1",
       [](Frame& f) {
         for (int c = 1; c <= 6; ++c) f.at(1, c) = {static_cast<uint8_t>('a' + c), 0x1E};
       },
       60},
      {"bit 7 switched to bright backgrounds: only the cell with bit 7",
       [](Frame& f) { f.bright_backgrounds = true; }, 50},
      {"everything",
       [](Frame& f) {
         for (auto& cell : f.cells) cell = {'#', 0x21};
       },
       10000},
  };
  for (const auto& c : cases) {
    Frame after = before;
    c.change(after);
    Emulator screen;
    screen.apply(render_frame(before, nullptr, ColourDepth::Colour));
    const std::string bytes = render_frame(after, &before, ColourDepth::Colour);
    EXPECT_LE(bytes.size(), c.at_most) << c.what;
    screen.apply(bytes);
    expect_shows(screen, after);
    // The renditions match those of a full draw of the new frame.
    Emulator fresh;
    fresh.apply(render_frame(after, nullptr, ColourDepth::Colour));
    for (int r = 1; r <= Frame::kRows; ++r) {
      for (int col = 1; col <= Frame::kColumns; ++col) {
        ASSERT_EQ(screen.rendition_at(r, col), fresh.rendition_at(r, col))
            << c.what << " at " << r << "," << col;
      }
    }
  }
}

TEST(RendererTest, AttributesAsAnsiRenditions) {
  // The attribute and the ANSI codes order colours differently: blue is 1 in one and 4 in the
  // other, red the reverse. So 0x1E has background 1, giving 44, and colour 14, the bright form of
  // 6, giving 93. Bright colours start at 90, bright backgrounds at 100.
  struct Case {
    uint8_t attr;
    bool bright_backgrounds;
    // Monochrome keeps only bold, blink and reverse. Bold follows the bright bit of the
    // character's colour, so 0x1E gives "0;1"; a light grey or bright white background gives 7,
    // while dark grey gives nothing. Bit 7 blinks only when it does not brighten the background.
    ColourDepth depth;
    const char* rendition;
  } cases[] = {
      {0x07, false, ColourDepth::Colour, "0;37;40"},
      {0x1E, false, ColourDepth::Colour, "0;93;44"},    // yellow on blue
      {0x4F, false, ColourDepth::Colour, "0;97;41"},    // bright white on red
      {0x36, false, ColourDepth::Colour, "0;33;46"},    // brown on cyan
      {0x59, false, ColourDepth::Colour, "0;94;45"},    // bright blue on magenta
      {0x08, false, ColourDepth::Colour, "0;90;40"},    // grey
      {0x8F, false, ColourDepth::Colour, "0;97;40;5"},  // bit 7 blinks
      {0x8F, true, ColourDepth::Colour, "0;97;100"},    // bit 7 brightens the background
      {0xF0, true, ColourDepth::Colour, "0;30;107"},
      {0x07, false, ColourDepth::Monochrome, "0"},
      {0x0F, false, ColourDepth::Monochrome, "0;1"},
      {0x1E, false, ColourDepth::Monochrome, "0;1"},  // yellow on blue: the blue goes
      {0x01, false, ColourDepth::Monochrome, "0"},
      {0x70, false, ColourDepth::Monochrome, "0;7"},  // on light grey: reversed
      {0x7F, false, ColourDepth::Monochrome, "0;1;7"},
      {0xF0, true, ColourDepth::Monochrome, "0;7"},  // on bright white
      {0x80, true, ColourDepth::Monochrome, "0"},    // on dark grey
      {0x87, false, ColourDepth::Monochrome, "0;5"},
      {0x87, true, ColourDepth::Monochrome, "0"},
      {0x4F, false, ColourDepth::Monochrome, "0;1"},
  };
  for (const auto& c : cases) {
    Frame frame;
    frame.bright_backgrounds = c.bright_backgrounds;
    frame.at(3, 3) = {'x', c.attr};
    Emulator screen;
    screen.apply(render_frame(frame, nullptr, c.depth));
    EXPECT_EQ(screen.rendition_at(3, 3), c.rendition) << std::hex << int{c.attr};
  }
}

// A panel as the message screen draws it: a shadow, a box in the panel's colour whose double
// frame is drawn in that colour too, and the single frame inside it.
TEST(RendererTest, MonochromePanelsShowWhatColourShows) {
  Frame frame;
  frame.bright_backgrounds = true;
  for (auto& cell : frame.cells) cell = {176, 0x07};  // the backdrop
  // Fills the whole rectangle, blanks inside included, so a later box covers what an earlier one
  // drew there.
  auto box = [&](int row, int column, int height, int width, const uint8_t* corners, uint8_t edge,
                 uint8_t side, uint8_t attr) {
    for (int r = row; r < row + height; ++r) {
      for (int c = column; c < column + width; ++c) {
        const bool top = r == row;
        const bool bottom = r == row + height - 1;
        const bool left = c == column;
        const bool right = c == column + width - 1;
        uint8_t ch = ' ';
        if ((top || bottom) && (left || right)) {
          // Corners are listed top left, top right, bottom left, bottom right: the bottom right
          // one is index 2 + 1 = 3.
          ch = corners[(bottom ? 2 : 0) + (right ? 1 : 0)];
        } else if (top || bottom) {
          ch = edge;
        } else if (left || right) {
          ch = side;
        }
        frame.at(r, c) = {ch, attr};
      }
    }
  };
  const uint8_t single[] = {218, 191, 192, 217};
  const uint8_t doubled[] = {201, 187, 200, 188};
  // The order matters: the shadow goes down first, the panel covers part of it, and the single
  // frame goes on top.
  box(8, 5, 16, 74, doubled, 205, 186, 0x00);
  // Red on red, so its double frame must not show. The next box covers columns 4 to 75 of the same
  // rows, which leaves this frame only in columns 3 and 76.
  box(7, 3, 16, 74, doubled, 205, 186, 0x44);
  box(7, 4, 16, 72, single, 196, 179, 0x4F);
  frame.at(12, 30) = {'M', 0x4E};
  frame.at(21, 26) = {'P', 0x70};

  Emulator colour;
  colour.apply(render_frame(frame, nullptr, ColourDepth::Colour));
  Emulator mono;
  // Only the colour depth differs from the draw above; frame.monochrome is not set. Characters
  // hidden by their colours must therefore stay hidden although no colours are sent.
  mono.apply(render_frame(frame, nullptr, ColourDepth::Monochrome));
  EXPECT_EQ(mono.text, colour.text);
  EXPECT_EQ(mono.text_at(7, 3), " ") << "no doubled frame";
  EXPECT_EQ(mono.text_at(7, 4), "┌");
  EXPECT_EQ(mono.rendition_at(7, 4), "0;1");
  EXPECT_EQ(mono.rendition_at(21, 26), "0;7");
  for (const auto& rendition : mono.rendition) {
    // These prefixes match the colour codes 30 to 37, 40 to 47, 90 to 97 and 100 to 107 after the
    // leading 0. Bold, blink and reverse, as in "0;1;7", pass.
    for (const char* colour_code : {";3", ";4", ";9", ";10"}) {
      ASSERT_EQ(rendition.find(colour_code), std::string::npos) << rendition;
    }
  }
}

// A frame can go out as plain lines only if nothing visible lies below the cursor and the cursor
// is at the start of a row. Otherwise line feeds alone could not reproduce it.
TEST(RendererTest, FramesOfLinesForTheNormalScreen) {
  Frame notice;
  for (int c = 17; c <= 21; ++c) notice.at(1, c) = {static_cast<uint8_t>('a' + c - 17), 0x4F};
  // The row just under the text, where the line feed after the notice leaves the cursor.
  notice.cursor_row = 2;
  notice.bright_backgrounds = true;
  Frame cleared;
  Frame below = notice;
  below.at(5, 1) = {'x', 0x07};
  Frame mid_row = notice;
  mid_row.cursor_column = 3;
  Frame coloured_blank = notice;
  // A blank counts as visible when its background is coloured, so this frame is refused.
  coloured_blank.at(20, 40) = {' ', 0x10};
  Frame hidden_below = notice;
  // Black on black shows nothing, so the cell does not count although it is below the cursor.
  hidden_below.at(9, 9) = {'h', 0x00};
  Frame gap = notice;
  gap.at(3, 2) = {'y', 0x07};
  // The cursor is lower than the text needs, yet the output checked further down stops after row
  // 3.
  gap.cursor_row = 6;
  struct Case {
    const char* what;
    const Frame* frame;
    bool only_lines;
    // Null means that only the answer of holds_only_lines is checked.
    const char* lines;
  } cases[] = {
      {"a notice", &notice, true,
       "\x1b[0m"
       "                "
       "\x1b[0;97;41mabcde\x1b[0m\n"},
      {"a cleared screen", &cleared, true, ""},
      {"something below the cursor", &below, false, nullptr},
      {"the cursor inside a row", &mid_row, false, nullptr},
      {"a coloured blank below", &coloured_blank, false, nullptr},
      {"a character that does not show", &hidden_below, true, nullptr},
      {"an empty row between two", &gap, true, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds_only_lines(*c.frame), c.only_lines) << c.what;
    if (c.lines) EXPECT_EQ(render_lines(*c.frame, ColourDepth::Colour), c.lines) << c.what;
  }
  // The empty row 2 still gets its own line, or the y would move up. The notice's 0x4F is reduced
  // to bold.
  const std::string gap_lines = render_lines(gap, ColourDepth::Monochrome);
  EXPECT_EQ(gap_lines,
            "\x1b[0m                \x1b[0;1mabcde\x1b[0m\n"
            "\x1b[0m\n"
            "\x1b[0m y\x1b[0m\n")
      << "up to the last row that shows anything, without colours";
}

// Lines break at blanks, and one may fill the width exactly, as "terminal of at least" does at 20.
// A word longer than the width is cut and its rest dropped, not carried over: at 5, "terminal"
// becomes "termi" and the next line starts with "of".
TEST(WrapWordsTest, TheRequestFitsNarrowTerminals) {
  const std::string_view request =
      "QUELM needs a terminal of at least 80 columns and 25 rows: please enlarge it.";
  struct Case {
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {80, {std::string(request)}},
      {60, {"QUELM needs a terminal of at least 80 columns and 25 rows:", "please enlarge it."}},
      {20,
       {"QUELM needs a", "terminal of at least", "80 columns and 25", "rows: please enlarge",
        "it."}},
      {5,
       {"QUELM", "needs", "a", "termi", "of at", "least", "80", "colum", "and", "25",
        "rows:", "pleas", "enlar", "it."}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_words(request, c.width), c.lines) << c.width;
}

}  // namespace
}  // namespace quelm
