// The screen operations on a memory screen: what the later screens rely on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/screen.h"
#include "support/fake_host.h"

namespace quelm {
namespace {

// Draws on the screen of a system built over a fake host, then reads the frame back: characters,
// attribute bytes, cursor and mode flags. Each test gets its own fixture and starts from a cleared
// screen, and the table-driven ones run one body over their cases, clearing again where an earlier
// case would show through. Drawing changes the frame in memory at once, so the checks read it
// directly; the last test alone looks at what reached the fake terminal. Rows run from 1 to 25 and
// columns from 1 to 80; the frame is addressed row first, the cursor calls column first.
struct ScreenTest : ::testing::Test {
  // Stands before sys because members are initialised in this order and destroyed in reverse: the
  // system is built from the host and goes before it.
  testing::FakeHost fake;
  std::unique_ptr<System> sys = fake.make_system();
  // Bound once to the screen inside sys, so a test must not replace or reset sys while it uses
  // this reference.
  Screen& screen = sys->screen;

  void SetUp() override { screen.clear_screen(); }
  const Frame& frame() const { return sys->screen.frame(); }
  /// Columns first .. last of a row as UTF-8.
  std::string cells(int row, int first, int last) const {
    // A cell adds one character but up to three bytes (the box characters take three), so the
    // result can be compared with a literal, while its size is no column count. With last below
    // first it stays empty.
    std::string out;
    for (int column = first; column <= last; ++column) {
      out += cp437_to_utf8(frame().at(row, column).ch);
    }
    return out;
  }
  // The background is in the high four bits and the foreground in the low four: 15 on 1 reads
  // 0x1F. A blinking character has bit 7 set as well.
  uint8_t attr(int row, int column) const { return frame().at(row, column).attr; }
};

TEST_F(ScreenTest, BoxOfHeightTwoHasOnlyTopAndBottomEdges) {
  struct Case {
    int style;
    const char* top;
    const char* bottom;
  } cases[] = {
      {1, "┌────┐", "└────┘"},
      {2, "╔════╗", "╚════╝"},
      {7, "╔════╗", "╚════╝"},  // any style but 1 is double
  };
  for (const auto& c : cases) {
    screen.clear_screen();
    // After the two colours come height, width, column and row: 2, 6, 3, 4 covers rows 4 and 5,
    // columns 3 to 8. Both rows are used up by the edges, so no side pieces appear, and rows 3 and
    // 6 must stay blank.
    screen.draw_box(c.style, 15, 1, 2, 6, 3, 4);
    EXPECT_EQ(cells(4, 3, 8), c.top) << c.style;
    EXPECT_EQ(cells(5, 3, 8), c.bottom) << c.style;
    EXPECT_EQ(cells(3, 3, 8), "      ");
    EXPECT_EQ(cells(6, 3, 8), "      ");
    EXPECT_EQ(attr(4, 3), 0x1F);
    EXPECT_EQ(attr(5, 8), 0x1F);
  }
}

TEST_F(ScreenTest, BoxClearsItsInsideAndLeavesTheColoursAlone) {
  // A screen full of x makes both effects visible: cells the box blanks inside itself, and cells
  // beside it that it must not touch.
  screen.fill_rectangle(7, 0, "x", 25, 80, 1, 1);
  screen.set_colours(14, 4);
  // Height 4 and width 5 from column 10, row 10 give rows 10 to 13 and columns 10 to 14, so the x
  // in columns 9 and 15 survives.
  screen.draw_box(2, 15, 5, 4, 5, 10, 10);
  EXPECT_EQ(cells(10, 9, 15), "x╔═══╗x");
  EXPECT_EQ(cells(11, 9, 15), "x║   ║x");
  EXPECT_EQ(cells(12, 9, 15), "x║   ║x");
  EXPECT_EQ(cells(13, 9, 15), "x╚═══╝x");
  EXPECT_EQ(attr(11, 12), 0x5F);
  // The box was drawn in 15 on 5, yet text written afterwards comes out in 14 on 4 (0x4E):
  // draw_box takes its colours as arguments and leaves the pair from set_colours current.
  screen.place_cursor(1, 1);
  screen.write_text("y");
  EXPECT_EQ(attr(1, 1), 0x4E);
}

// On a monochrome display draw_box turns foreground 1 into 7 and 9 into 15, which keeps the
// brightness bit; 4 passes unchanged, and a colour display keeps 1 and 9.
TEST_F(ScreenTest, MonochromeFrameColours) {
  struct Case {
    DisplayKind kind;
    int foreground;
    uint8_t drawn;
  } cases[] = {
      {DisplayKind::Monochrome, 1, 0x07}, {DisplayKind::Monochrome, 9, 0x0F},
      {DisplayKind::Monochrome, 4, 0x04}, {DisplayKind::Colour, 1, 0x01},
      {DisplayKind::Colour, 9, 0x09},
  };
  for (const auto& c : cases) {
    // The kind is changed on the running system, so the screen has to consult it when drawing and
    // not keep a copy from its start.
    sys->display.kind = c.kind;
    screen.draw_box(1, c.foreground, 0, 3, 5, 1, 1);
    EXPECT_EQ(attr(1, 1), c.drawn) << c.foreground;
    // Row 2, column 3 lies inside the 3 by 5 box: the blanked inside gets the same adjusted colour
    // as the border.
    EXPECT_EQ(attr(2, 3), c.drawn) << c.foreground;
  }
}

// Unlike draw_box, set_colours adjusts only 9 here: on monochrome 9 on 2 becomes 0x2F, while 1 on
// 2 stays 0x21.
TEST_F(ScreenTest, SetColoursTurnsBrightBlueIntoBrightWhiteOnMonochrome) {
  struct Case {
    DisplayKind kind;
    int foreground;
    uint8_t written;
  } cases[] = {
      {DisplayKind::Monochrome, 9, 0x2F},
      {DisplayKind::Monochrome, 1, 0x21},
      {DisplayKind::Colour, 9, 0x29},
  };
  for (const auto& c : cases) {
    sys->display.kind = c.kind;
    screen.set_colours(c.foreground, 2);
    screen.place_cursor(1, 1);
    // The b after the tag shows that <normal> returns to the adjusted pair: on monochrome it is
    // 0x2F again, not 0x29.
    screen.write_text("a<normal>b");
    EXPECT_EQ(attr(1, 1), c.written);
    EXPECT_EQ(attr(1, 2), c.written) << "the default colours are the pair set last";
  }
}

// The message screen's command-line box: vertical lines inside the single frame, then the
// horizontal lines whose ends meet them and turn them into corners.
TEST_F(ScreenTest, CommandLineBoxInsideTheMessageFrame) {
  // Three boxes overlap, and the later one wins: this one covers rows 8 to 23 and columns 5 to 78,
  // the next rows 7 to 22 and columns 3 to 76, and the single frame the same rows in columns 4 to
  // 75.
  screen.draw_box(2, 0, 0, 16, 74, 5, 8);
  screen.draw_box(2, 4, 4, 16, 74, 3, 7);
  screen.draw_box(1, 15, 4, 16, 72, 4, 7);
  screen.set_colours(15, 4);
  bios_output(*sys);
  screen.draw_vertical_line(6, 18, 20, 1);
  screen.draw_vertical_line(73, 18, 20, 1);
  // Its ends fall on the top cells of the two vertical lines. At row 18, column 6 a line going
  // down meets one going right, which makes ┌; the line on row 20 closes the bottom in the same
  // way.
  screen.draw_horizontal_line(18, 6, 73, 1);
  screen.draw_horizontal_line(20, 6, 73, 1);

  // The dashes fill columns 7 to 72, 66 cells between the corners in columns 6 and 73. With a
  // corner, a blank and a frame side at each end that makes the 72 cells from column 4 to 75.
  const std::string dashes = [] {
    std::string s;
    for (int i = 0; i < 66; ++i) s += "─";
    return s;
  }();
  EXPECT_EQ(cells(17, 4, 75), "│" + std::string(70, ' ') + "│");
  EXPECT_EQ(cells(18, 4, 75), "│ ┌" + dashes + "┐ │");
  EXPECT_EQ(cells(19, 4, 75), "│ │" + std::string(66, ' ') + "│ │");
  EXPECT_EQ(cells(20, 4, 75), "│ └" + dashes + "┘ │");
  EXPECT_EQ(cells(21, 4, 75), "│" + std::string(70, ' ') + "│");
  EXPECT_EQ(attr(18, 6), 0x4F);
  EXPECT_EQ(attr(19, 73), 0x4F);
  EXPECT_EQ(attr(20, 40), 0x4F);
}

// The opening screen's survey panel: a frame of joining lines on a filled area, split in three
// columns whose lines end on the frame's edges.
TEST_F(ScreenTest, SurveyPanelJoinsLinesWithoutABox) {
  screen.fill_rectangle(7, 0, "\xB0", 24, 80, 1, 1);
  // Blanks rows 15 to 19 in columns 2 to 78. Row 14 and column 79 still hold shade, which the
  // frame lines must replace without taking it for something to join.
  screen.fill_rectangle(4, 4, " ", 5, 77, 2, 15);
  screen.set_colours(15, 4);
  screen.draw_vertical_line(2, 14, 19, 1);
  screen.draw_vertical_line(79, 14, 19, 1);
  screen.draw_horizontal_line(14, 2, 79, 1);
  screen.draw_horizontal_line(19, 2, 79, 1);
  // The dividers come after the frame and end on its rows 14 and 19, so their ends turn the dashes
  // there into ┬ and ┴.
  screen.draw_vertical_line(28, 14, 19, 1);
  screen.draw_vertical_line(53, 14, 19, 1);

  auto row_of = [](const char* left, const char* a, const char* b, const char* right,
                   const char* fill) {
    std::string s = left;
    // Columns 2 and 79 are the left and right arguments, so the loop covers the 76 cells between
    // them and puts a and b at the dividers' columns.
    for (int column = 3; column <= 78; ++column) {
      s += column == 28 ? a : column == 53 ? b : fill;
    }
    return s + right;
  };
  std::string shade;
  for (int column = 2; column <= 79; ++column) shade += "░";
  EXPECT_EQ(cells(13, 2, 79), shade);
  EXPECT_EQ(cells(20, 2, 79), shade);
  EXPECT_EQ(cells(14, 2, 79), row_of("┌", "┬", "┬", "┐", "─"));
  for (int row = 15; row <= 18; ++row) {
    EXPECT_EQ(cells(row, 2, 79), row_of("│", "│", "│", "│", " ")) << row;
  }
  EXPECT_EQ(cells(19, 2, 79), row_of("└", "┴", "┴", "┘", "─"));
}

// A junction depends on what the cell held and on whether the line goes on past it: over columns 2
// to 10 the line stops on the box's sides and gives ├ and ┤, over 1 to 11 it crosses them and
// gives ┼. Each arm keeps its own style, hence ╟ for a single line on a double side and ╞ for the
// reverse.
TEST_F(ScreenTest, LinesCrossingFramesGetTheirJunctions) {
  struct Case {
    const char* what;
    int box_style;
    bool horizontal;
    // 1 is single and 2 double, as for the box; 0 draws solid blocks, which overwrite the sides
    // instead of joining them.
    int line_style;
    int first, last;  // the line runs over row 4 (horizontal) or column 6 (vertical)
    std::vector<std::string> expected;  // rows 2-6, columns 1-11
  } cases[] = {
      {"single line across a single box, ends on the sides", 1, true, 1, 2, 10,
       {" ┌───────┐ ", " │       │ ", " ├───────┤ ", " │       │ ", " └───────┘ "}},
      {"single line through a single box, beyond both sides", 1, true, 1, 1, 11,
       {" ┌───────┐ ", " │       │ ", "─┼───────┼─", " │       │ ", " └───────┘ "}},
      {"single line down a single box, ends on its edges", 1, false, 1, 2, 6,
       {" ┌───┬───┐ ", " │   │   │ ", " │   │   │ ", " │   │   │ ", " └───┴───┘ "}},
      {"single line across a double box", 2, true, 1, 2, 10,
       {" ╔═══════╗ ", " ║       ║ ", " ╟───────╢ ", " ║       ║ ", " ╚═══════╝ "}},
      {"double line across a single box", 1, true, 2, 2, 10,
       {" ┌───────┐ ", " │       │ ", " ╞═══════╡ ", " │       │ ", " └───────┘ "}},
      {"double line down a single box", 1, false, 2, 2, 6,
       {" ┌───╥───┐ ", " │   ║   │ ", " │   ║   │ ", " │   ║   │ ", " └───╨───┘ "}},
      {"double line down a double box", 2, false, 2, 2, 6,
       {" ╔═══╦═══╗ ", " ║   ║   ║ ", " ║   ║   ║ ", " ║   ║   ║ ", " ╚═══╩═══╝ "}},
      {"solid block line over a box", 1, true, 0, 1, 11,
       {" ┌───────┐ ", " │       │ ", "███████████", " │       │ ", " └───────┘ "}},
      {"a line whose first cell lies beyond its last draws nothing", 1, true, 1, 10, 2,
       {" ┌───────┐ ", " │       │ ", " │       │ ", " │       │ ", " └───────┘ "}},
  };
  for (const auto& c : cases) {
    screen.clear_screen();
    // Height 5 and width 9 from column 2, row 2: the box fills rows 2 to 6 and columns 2 to 10.
    // Row 4 and column 6 are its middle, and columns 1 and 11 show whether a line runs beyond it.
    screen.draw_box(c.box_style, 7, 0, 5, 9, 2, 2);
    if (c.horizontal) {
      screen.draw_horizontal_line(4, c.first, c.last, c.line_style);
    } else {
      screen.draw_vertical_line(6, c.first, c.last, c.line_style);
    }
    for (int row = 2; row <= 6; ++row) {
      EXPECT_EQ(cells(row, 1, 11), c.expected[static_cast<size_t>(row - 2)])
          << c.what << ", row " << row;
    }
  }
}

TEST_F(ScreenTest, CrossingLinesAndSolidBlocks) {
  screen.draw_horizontal_line(5, 1, 9, 1);
  screen.draw_vertical_line(5, 1, 9, 1);
  EXPECT_EQ(cells(5, 1, 9), "────┼────");
  EXPECT_EQ(cells(1, 5, 5), "│");
  EXPECT_EQ(cells(9, 5, 5), "│");
  // A solid block is left alone by every style, colour included.
  screen.fill_rectangle(2, 0, "\xDB", 1, 1, 3, 5);
  screen.set_colours(12, 0);
  // The double line replaces the single dashes of row 5 but keeps the vertical arms, so ┼ becomes
  // ╪. The block in column 3 keeps its character and its 0x02, while column 4 takes the new 12 on
  // 0.
  screen.draw_horizontal_line(5, 1, 9, 2);
  EXPECT_EQ(cells(5, 1, 9), "══█═╪════");
  EXPECT_EQ(attr(5, 3), 0x02);
  EXPECT_EQ(attr(5, 4), 0x0C);
}

// A tag changes the colours of what follows and takes up no cell. Bold adds 8 to the foreground
// once, so 6 on 1 gives 0x1E and a second bold changes nothing; a colour tag keeps the background,
// so yellow on 1 is also 0x1E.
TEST_F(ScreenTest, ColourTags) {
  struct Case {
    const char* what;
    DisplayKind kind;
    int foreground, background;  // set before the text
    const char* text;
    const char* shown;
    std::vector<uint8_t> attrs;  // of each character shown
  } cases[] = {
      {"a colour and back", DisplayKind::Colour, 7, 0, "<red>R<normal>n", "Rn", {0x04, 0x07}},
      {"names ignore case", DisplayKind::Colour, 7, 1, "<BRIGHT Green>g<Yellow>y", "gy",
       {0x1A, 0x1E}},
      // (a text holds at most 128 characters after expansion, so the names come in two)
      {"the plain colour names", DisplayKind::Colour, 7, 0,
       "<black>a<blue>b<green>c<cyan>d<red>e<magenta>f<brown>g<white>h<gray>i<yellow>j",
       "abcdefghij", {0, 1, 2, 3, 4, 5, 6, 7, 8, 14}},
      {"the bright colour names", DisplayKind::Colour, 7, 0,
       "<bright blue>j<bright green>k<bright cyan>l<bright red>m<bright magenta>n"
       "<bright white>o",
       "jklmno", {9, 10, 11, 12, 13, 15}},
      {"the tilde shows the sign and the name", DisplayKind::Colour, 7, 0, "~<red>x", "<red>x",
       {7, 7, 7, 7, 7, 7}},
      {"an unknown name is shown as it is", DisplayKind::Colour, 7, 0, "<purple>p",
       "<purple>p", {7, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"a sign without its closing sign is shown", DisplayKind::Colour, 7, 0, "a<red", "a<red",
       {7, 7, 7, 7, 7}},
      {"a stray sign before a tag", DisplayKind::Colour, 7, 0, "<<red>r", "<r", {7, 4}},
      {"a character code", DisplayKind::Colour, 7, 0, "~65~<", "A<", {7, 7}},
      {"bold brightens once", DisplayKind::Colour, 6, 1, "<bold>b<bold>c", "bc", {0x1E, 0x1E}},
      {"blink sets bit 7 until normal", DisplayKind::Colour, 7, 0, "<blink>b<normal>n", "bn",
       {0x87, 0x07}},
      {"highlight", DisplayKind::Colour, 2, 4, "<highlight>h", "h", {0x0F}},
      {"reverse of white on black", DisplayKind::Colour, 7, 0, "<reverse>r", "r", {0x70}},
      {"reverse of other colours keeps the foreground", DisplayKind::Colour, 14, 1,
       "<reverse>r", "r", {0x7E}},
      {"underline on colour does nothing", DisplayKind::Colour, 14, 1, "<underline>u", "u",
       {0x1E}},
      {"underline on monochrome", DisplayKind::Monochrome, 7, 0, "<underline>u", "u", {0x11}},
  };
  for (const auto& c : cases) {
    screen.clear_screen();
    // The kind goes in before the colours and the text, since both set_colours and the underline
    // tag give different results on monochrome.
    sys->display.kind = c.kind;
    screen.set_colours(c.foreground, c.background);
    screen.write_text(c.text);
    std::string shown = c.shown;
    // Reads one cell more than the text should fill, so leftover tag characters would fail here.
    // Taking the byte count as the column count works because the shown texts are plain ASCII.
    EXPECT_EQ(cells(1, 1, static_cast<int>(shown.size()) + 1), shown + " ") << c.what;
    for (size_t i = 0; i < c.attrs.size(); ++i) {
      EXPECT_EQ(attr(1, static_cast<int>(i) + 1), c.attrs[i]) << c.what << ", character " << i;
    }
    EXPECT_EQ(frame().cursor_column, static_cast<int>(shown.size()) + 1) << c.what;
  }
}

// The first column is 40 less half the visible length, rounded down: 10 and 11 characters both
// start at 40 - 5 = 35, and ~<tag> shows five characters and starts at 40 - 2 = 38.
TEST_F(ScreenTest, WriteCentredCountsOnlyWhatShows) {
  struct Case {
    const char* text;
    int column;
  } cases[] = {
      {"0123456789", 35},
      {"<yellow>0123456789<normal>", 35},
      {"01234567890", 35},
      {"x", 40},
      {"", 40},
      {"~<tag>", 38},
  };
  for (const auto& c : cases) {
    screen.clear_screen();
    screen.write_centred(c.text, 5);
    // Searches for the first cell that is not blank; the bound of 80 ends the search on an empty
    // row, leaving 81.
    int first = 1;
    while (first <= 80 && frame().at(5, first).ch == ' ') ++first;
    if (*c.text) {
      EXPECT_EQ(first, c.column) << c.text;
    } else {
      EXPECT_EQ(first, 81);
    }
    // The cursor goes to the start of the next row even when the text is empty.
    EXPECT_EQ(frame().cursor_row, 6) << c.text;
    EXPECT_EQ(frame().cursor_column, 1) << c.text;
  }
}

TEST_F(ScreenTest, WriteCentredResetsTheColoursAfterwardsOnly) {
  screen.set_colours(14, 1);
  // Four characters show, so the text starts at 40 - 2 = 38, and c, the first one after the tag,
  // is in column 40.
  screen.write_centred("ab<red>cd", 3);
  EXPECT_EQ(cells(3, 38, 41), "abcd");
  EXPECT_EQ(attr(3, 38), 0x1E) << "measuring does not switch the colours";
  EXPECT_EQ(attr(3, 40), 0x14);
  // Lands at row 4, column 1 in 14 on 1 again: the red from the tag ends with the centred text.
  screen.write_text("z");
  EXPECT_EQ(attr(4, 1), 0x1E);
  // A text wider than the screen starts in column 1.
  screen.write_centred(std::string(100, 'w'), 10);
  EXPECT_EQ(frame().at(10, 1).ch, 'w');
}

TEST_F(ScreenTest, TextOutputMovesWrapsAndScrolls) {
  // Column 78 leaves room for three characters, so the d wraps to column 1 of row 3.
  screen.place_cursor(78, 2);
  screen.write_raw("abcd");
  EXPECT_EQ(cells(2, 78, 80), "abc");
  EXPECT_EQ(cells(3, 1, 1), "d");
  screen.write_raw("\r\nnext");
  EXPECT_EQ(cells(4, 1, 4), "next");
  // write_raw shows tags and tildes as they are.
  screen.write_raw("<red>~65");
  EXPECT_EQ(cells(4, 5, 12), "<red>~65");
  EXPECT_EQ(attr(4, 5), 0x07);

  screen.place_cursor(1, 25);
  // The line feed on row 25 scrolls instead of moving down: "bottom" goes to row 24, "next" from
  // row 4 to row 3, row 25 comes in blank and the cursor stays there.
  screen.write_text("bottom\r\n");
  EXPECT_EQ(cells(24, 1, 6), "bottom");
  EXPECT_EQ(cells(25, 1, 6), "      ");
  EXPECT_EQ(cells(3, 1, 4), "next") << "the rows moved up by one";
  EXPECT_EQ(frame().cursor_row, 25);
}

TEST_F(ScreenTest, PlaceCursorClampsToTheScreen) {
  struct Case {
    int column, row, expected_column, expected_row;
  } cases[] = {{10, 5, 10, 5}, {100, 40, 80, 25}, {0, -3, 1, 1}, {80, 25, 80, 25}};
  for (const auto& c : cases) {
    screen.place_cursor(c.column, c.row);
    EXPECT_EQ(frame().cursor_column, c.expected_column);
    EXPECT_EQ(frame().cursor_row, c.expected_row);
  }
}

// Visibility is a flag and not a count, so one call to show_cursor undoes any number of hides, and
// a surplus show does not weaken the next hide.
TEST_F(ScreenTest, HidingTwiceAndShowingOnceBringsTheCursorBack) {
  screen.hide_cursor();
  screen.hide_cursor();
  EXPECT_FALSE(frame().cursor_visible);
  screen.show_cursor();
  EXPECT_TRUE(frame().cursor_visible);
  screen.hide_cursor();
  screen.show_cursor();
  screen.show_cursor();
  EXPECT_TRUE(frame().cursor_visible);
}

TEST_F(ScreenTest, ClearFillAndBackgroundMode) {
  screen.set_colours(14, 1);
  screen.write_text("abc");
  screen.bright_backgrounds();
  EXPECT_TRUE(frame().bright_backgrounds);
  // Clearing fills with 7 on 0 whatever pair is current, here 14 on 1, and takes the cursor to row
  // 1, column 1.
  screen.clear_screen();
  EXPECT_EQ(cells(1, 1, 3), "   ");
  EXPECT_EQ(attr(1, 1), 0x07);
  EXPECT_EQ(frame().cursor_row, 1);
  EXPECT_EQ(frame().cursor_column, 1);
  screen.blinking();
  EXPECT_FALSE(frame().bright_backgrounds);

  // The fill takes the first character of the expanded text; cells off the screen are skipped.
  fake.environment.variables["FILLER"] = "#!";
  // Three rows from 24 and ten columns from 75 would reach row 26 and column 84. What fits is
  // drawn in rows 24 and 25 up to column 80, with the # of "#!".
  screen.fill_rectangle(2, 3, "%FILLER%", 3, 10, 75, 24);
  EXPECT_EQ(cells(24, 74, 80), " ######");
  EXPECT_EQ(cells(25, 75, 80), "######");
  EXPECT_EQ(attr(25, 80), 0x32);
}

TEST_F(ScreenTest, ReadKeyAndWaitShowTheScreenFirst) {
  fake.keyboard.keys = {27, 'x'};
  screen.write_text("prompt");
  screen.read_key();
  // An ASSERT, because the next line indexes the frame and must not run when none was shown.
  ASSERT_EQ(fake.terminal.frames.size(), 1u);
  EXPECT_EQ(testing::row_text(fake.terminal.frames[0], 1).substr(0, 6), "prompt");
  EXPECT_EQ(screen.last_key, 27);
  EXPECT_TRUE(screen.esc_pressed);
  // The second key clears esc_pressed, so the flag speaks of the latest key alone.
  screen.read_key();
  EXPECT_EQ(screen.last_key, 'x');
  EXPECT_FALSE(screen.esc_pressed);

  screen.write_text("!");
  screen.wait_ticks(18);
  // Three frames: one for each read_key, though nothing was drawn between the two, and one for the
  // wait, which therefore shows the added "!".
  ASSERT_EQ(fake.terminal.frames.size(), 3u);
  EXPECT_EQ(testing::row_text(fake.terminal.frames[2], 1).substr(0, 7), "prompt!");
  EXPECT_EQ(fake.clock.waits, std::vector<int>{18});
}

}  // namespace
}  // namespace quelm
