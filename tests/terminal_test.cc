// The real terminal's pure pieces (code page 437, the renderer, the key parser) and the
// terminal itself on pipes and on a pseudo-terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/posix_terminal.h"
#include "host/terminal.h"

namespace quelm {
namespace {

// A small terminal emulator: enough of the codes the renderer sends to tell what a person
// would see (a character and the graphic rendition in force when it was written, per cell).
struct Emulator {
  // Cells lie row by row, one UTF-8 character to an entry. Callers use screen coordinates that
  // start at 1, so go through text_at and rendition_at instead of indexing directly.
  std::array<std::string, Frame::kRows * Frame::kColumns> text;
  std::array<std::string, Frame::kRows * Frame::kColumns> rendition;
  int row = 1;
  int column = 1;
  bool cursor_visible = true;
  // The parameters of the last 'm' code, kept word for word. A new code replaces them and is not
  // merged with them, which works because the renditions the renderer sends begin with 0, a reset.
  std::string current = "0";
  std::vector<std::string> unknown;  // codes it does not know

  Emulator() {
    text.fill("?");  // a screen with something on it, so that a full draw must clear it
    rendition.fill("garbage");
  }
  // Row 2, column 3 is entry 1 * 80 + 2 = 82. There is no range check, so a row or column of 0
  // would index the wrong cell or fall outside the array.
  std::string& text_at(int r, int c) { return text[(r - 1) * Frame::kColumns + (c - 1)]; }
  std::string& rendition_at(int r, int c) {
    return rendition[(r - 1) * Frame::kColumns + (c - 1)];
  }

  // State stays between calls, so a test can apply a full draw and then a difference on top of it.
  // An escape code must lie whole within one call. A failed ASSERT leaves only this function: the
  // caller goes on with a half-updated screen.
  void apply(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      if (bytes[i] == '\x1b') {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        // Parameters run up to the first byte from 0x40 to 0x7E, which names the command:
        // "\x1b[0;97;41m" gives the parameters "0;97;41" and the final byte 'm'.
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        ASSERT_LT(end, bytes.size());
        const std::string params(bytes.substr(i + 2, end - i - 2));
        const char final = bytes[end];
        if (final == 'H') {
          const auto semicolon = params.find(';');
          // Both numbers have to be there: std::stoi throws on an empty string, so the short form
          // of the code without parameters would end the test with an exception.
          row = std::stoi(params.substr(0, semicolon));
          column = std::stoi(params.substr(semicolon + 1));
        } else if (final == 'm') {
          current = params;
        } else if (final == 'J' && params == "2") {
          // Clearing gives the blanks the rendition in force and leaves the cursor where it is. A
          // renderer that clears before it sets its colours therefore shows up when renditions are
          // compared.
          for (int r = 1; r <= Frame::kRows; ++r) {
            for (int c = 1; c <= Frame::kColumns; ++c) {
              text_at(r, c) = " ";
              rendition_at(r, c) = current;
            }
          }
        } else if (params == "?25" && (final == 'l' || final == 'h')) {
          cursor_visible = final == 'h';
        } else {
          unknown.push_back(params + final);
        }
        i = end + 1;
        continue;
      }
      const auto lead = static_cast<uint8_t>(bytes[i]);
      // The first byte of a UTF-8 character tells its length: 0xC3 (as in é) means 2 bytes, 0xE2
      // (as in ╔) means 3. The whole character fills one cell.
      const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      ASSERT_GE(lead, 0x20) << "a control byte on the screen";
      // A character in column 80 leaves the column at 81, which is allowed as long as nothing more
      // is written there. There is no wrapping to the next row, so the renderer must move the
      // cursor itself.
      ASSERT_LE(column, Frame::kColumns) << "written past the last column";
      text_at(row, column) = std::string(bytes.substr(i, length));
      rendition_at(row, column) = current;
      ++column;
      i += length;
    }
  }
};

// A frame with something for each hard case: multi-byte characters, a colour change inside a word
// row, a run of different attributes, the last cell of the screen, a cell with bit 7 set, and a
// cursor away from its default place. Several tests depend on these exact positions.
Frame sample_frame() {
  Frame frame;
  const std::string_view words = "QUELM ╔═╗ colours";
  int column = 3;
  // The index counts bytes and moves by 1 or 3 in the body, while the column moves by one per
  // character, so the three box characters take columns 9 to 11.
  for (size_t i = 0; i < words.size(); ++column) {
    // One cell per code-page-437 character: the box characters are in the frame as codes.
    if (words.substr(i, 3) == "╔") {
      frame.at(2, column).ch = 201;
      i += 3;
    } else if (words.substr(i, 3) == "═") {
      frame.at(2, column).ch = 205;
      i += 3;
    } else if (words.substr(i, 3) == "╗") {
      frame.at(2, column).ch = 187;
      i += 3;
    } else {
      frame.at(2, column).ch = static_cast<uint8_t>(words[i]);
      ++i;
    }
    // The colour changes at column 12, the space after the box, so "colours" is bright white on
    // red while the part before is yellow on blue.
    frame.at(2, column).attr = column <= 11 ? 0x1E : 0x4F;
  }
  for (int c = 1; c <= 16; ++c) {
    // Attributes 1 to 15 are the foreground colours on black; 16 is 0x10, black on blue.
    // Neighbouring cells differ in colour, so the renderer must switch rendition for each of them.
    frame.at(5, c) = {static_cast<uint8_t>('a' + c), static_cast<uint8_t>(c)};
  }
  // The bottom right cell, where writing on past the last column or row would first go wrong.
  frame.at(25, 80) = {'z', 0x4F};
  // The only cell with bit 7 set. ChangesSendOnlyWhatDiffers relies on that: switching the meaning
  // of bit 7 must redraw this cell alone.
  frame.at(10, 40) = {219, 0xF0};
  frame.cursor_row = 21;
  frame.cursor_column = 26;
  return frame;
}

// Compares characters, cursor and unknown codes, but not renditions. A cell that does not show is
// expected as a space. The cursor position must match even when the cursor is hidden. The ASSERT
// stops at the first wrong cell, which avoids up to 2000 messages for one fault.
void expect_shows(Emulator& screen, const Frame& frame) {
  for (int r = 1; r <= Frame::kRows; ++r) {
    for (int c = 1; c <= Frame::kColumns; ++c) {
      const Cell& cell = frame.at(r, c);
      ASSERT_EQ(screen.text_at(r, c), cell_shows(cell, frame) ? cp437_to_utf8(cell.ch) : " ")
          << r << "," << c;
    }
  }
  EXPECT_EQ(screen.row, frame.cursor_row);
  EXPECT_EQ(screen.column, frame.cursor_column);
  EXPECT_EQ(screen.cursor_visible, frame.cursor_visible);
  EXPECT_TRUE(screen.unknown.empty());
}

TEST(Cp437, CharactersAsUnicode) {
  struct Case {
    uint8_t code;
    const char* utf8;
  } cases[] = {{0, " "},    {1, "☺"},    {27, "←"},   {65, "A"},  {127, "⌂"},
               {130, "é"},  {176, "░"},  {179, "│"},  {197, "┼"}, {206, "╬"},
               {219, "█"},  {225, "ß"},  {254, "■"},  {255, "\u00A0"}};
  for (const auto& c : cases) EXPECT_EQ(cp437_to_utf8(c.code), c.utf8) << int{c.code};
  // Starts at 1 because code 0 comes out as a space, just as code 32 does, so the way back could
  // not return 0. For the other 255 codes the round trip also proves that no two share a
  // character.
  for (int code = 1; code < 256; ++code) {
    const auto ch = static_cast<uint8_t>(code);
    EXPECT_EQ(utf8_to_cp437(cp437_to_utf8(ch)), ch) << code;
  }
  EXPECT_EQ(utf8_to_cp437("€"), std::nullopt);
}

TEST(Cp437, FrameAsPlainText) {
  Frame frame = sample_frame();
  // Code 0 counts as a blank. Row 1 holds nothing else, so its line must come out empty.
  frame.at(1, 1).ch = 0;
  const std::string text = frame_to_text(frame);
  std::vector<std::string> lines;
  size_t start = 0;
  // After the loop, start is one past the last line feed. It equals the size of the text only if
  // nothing follows that line feed.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends in a line feed";
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "  QUELM ╔═╗ colours");
  // Blanks before a character are kept and those after it dropped: column 40 means 39 spaces and
  // then the block.
  EXPECT_EQ(lines[9], std::string(39, ' ') + "█");
  EXPECT_EQ(lines[24], std::string(79, ' ') + "z");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// What a person sees: a character in its own background colour does not show.
TEST(Cp437, CharactersInTheirBackgroundColourDoNotShow) {
  // The low four bits are the character's colour and the next three its background; bit 7 joins
  // the background only with bright_backgrounds. So 0xF7 is 7 on 7 and hidden, but 7 on 15 and
  // visible once backgrounds may be bright. A monochrome frame has rules of its own: 0x11 shows
  // there and 0x08 does not.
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
    const std::string expected = c.shows ? " X\n" : "\n";
    // Only the start of the first row is compared. When the X is hidden the row must be trimmed to
    // nothing, so the text begins with the line feed.
    EXPECT_EQ(frame_to_text(frame).substr(0, expected.size()), expected) << std::hex << int{c.attr};
    Emulator screen;
    // The same cell goes through the renderer as well, so the plain text and the terminal cannot
    // disagree about what is visible.
    screen.apply(render_frame(frame, nullptr, c.monochrome ? ColourDepth::Monochrome
                                                           : ColourDepth::Colour));
    EXPECT_EQ(screen.text_at(1, 2), c.shows ? "X" : " ") << std::hex << int{c.attr};
  }
}

TEST(Renderer, FullDrawShowsTheWholeFrame) {
  Frame frame = sample_frame();
  for (const bool visible : {true, false}) {
    frame.cursor_visible = visible;
    const std::string bytes = render_frame(frame, nullptr, ColourDepth::Colour);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the bytes begin with the code.
    EXPECT_EQ(bytes.rfind("\x1b[?25l", 0), 0u) << "the cursor is off while the cells go out";
    Emulator screen;
    screen.apply(bytes);
    expect_shows(screen, frame);
  }
}

// Not even a cursor move may go out. The terminal relies on this to stay silent when a program
// presents the same screen again.
TEST(Renderer, UnchangedFrameSendsNothing) {
  const Frame frame = sample_frame();
  EXPECT_EQ(render_frame(frame, &frame, ColourDepth::Colour), "");
  EXPECT_EQ(render_frame(frame, &frame, ColourDepth::Monochrome), "");
}

TEST(Renderer, ChangesSendOnlyWhatDiffers) {
  const Frame before = sample_frame();
  struct Case {
    const char* what;
    void (*change)(Frame&);
    // The limits are tight enough to catch needless codes. Hiding the cursor takes exactly the 6
    // bytes of "\x1b[?25l". Moving it takes the 8 of "\x1b[21;30H", which leaves no room under 10
    // for switching it off and on again.
    size_t at_most;  // bytes
  } cases[] = {
      {"one cell", [](Frame& f) { f.at(12, 7).ch = 'x'; }, 40},
      {"one colour", [](Frame& f) { f.at(2, 5).attr = 0x4E; }, 40},
      {"cursor moved", [](Frame& f) { f.cursor_column = 30; }, 10},
      {"cursor hidden", [](Frame& f) { f.cursor_visible = false; }, 6},
      {"a word on row 1", [](Frame& f) {
         for (int c = 1; c <= 6; ++c) f.at(1, c) = {static_cast<uint8_t>('a' + c), 0x1E};
       }, 60},
      {"bit 7 switched to bright backgrounds: only the cell with bit 7",
       [](Frame& f) { f.bright_backgrounds = true; }, 50},
      {"everything", [](Frame& f) {
         // With 2000 cells the limit leaves 5 bytes a cell. A rendition such as "\x1b[0;34;42m" is
         // 10 bytes, so repeating it for every cell would take 22000: it has to be sent once for a
         // run of equal cells.
         for (auto& cell : f.cells) cell = {'#', 0x21};
       }, 10000},
  };
  for (const auto& c : cases) {
    Frame after = before;
    c.change(after);
    Emulator screen;
    // The old frame is drawn first and the difference applied on top, so a cell the difference
    // leaves out keeps its old content and fails the comparison.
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

TEST(Renderer, AttributesAsAnsiRenditions) {
  // The PC's colour bits are blue 1, green 2, red 4, while ANSI counts red 1, green 2, blue 4, so
  // red and blue trade places. In 0x1E the background 1 becomes 44; the foreground 14 is 6 plus
  // the bright bit, which gives 93. Without colour only three things remain: bold for a bright
  // foreground, reverse for a light background and blinking. The strings are compared word for
  // word, so the order of the codes counts too.
  struct Case {
    uint8_t attr;
    bool bright_backgrounds;
    ColourDepth depth;
    const char* rendition;
  } cases[] = {
      {0x07, false, ColourDepth::Colour, "0;37;40"},
      {0x1E, false, ColourDepth::Colour, "0;93;44"},      // yellow on blue
      {0x4F, false, ColourDepth::Colour, "0;97;41"},      // bright white on red
      {0x36, false, ColourDepth::Colour, "0;33;46"},      // brown on cyan
      {0x59, false, ColourDepth::Colour, "0;94;45"},      // bright blue on magenta
      {0x08, false, ColourDepth::Colour, "0;90;40"},      // grey
      {0x8F, false, ColourDepth::Colour, "0;97;40;5"},    // bit 7 blinks
      {0x8F, true, ColourDepth::Colour, "0;97;100"},      // bit 7 brightens the background
      {0xF0, true, ColourDepth::Colour, "0;30;107"},
      {0x07, false, ColourDepth::Monochrome, "0"},
      {0x0F, false, ColourDepth::Monochrome, "0;1"},
      {0x1E, false, ColourDepth::Monochrome, "0;1"},     // yellow on blue: the blue goes
      {0x01, false, ColourDepth::Monochrome, "0"},
      {0x70, false, ColourDepth::Monochrome, "0;7"},     // on light grey: reversed
      {0x7F, false, ColourDepth::Monochrome, "0;1;7"},
      {0xF0, true, ColourDepth::Monochrome, "0;7"},      // on bright white
      {0x80, true, ColourDepth::Monochrome, "0"},        // on dark grey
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

// An Esc byte may be the key itself or the start of a longer sequence, and only time tells which.
// The cases cover both sides of that wait, sequences split over reads, and broken input, which
// must still give a key and must not swallow what follows.
TEST(KeyParser, TellsKeysApart) {
  struct Chunk {
    std::string bytes;
    // Milliseconds since the chunk before. The wait is judged before the new bytes are looked at:
    // Esc with x 200 ms later is two keys, while both in one chunk are Alt with x. An empty chunk
    // only lets time pass.
    int elapsed_ms;
  };
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    bool finish;
    // 0 stands for a key without a character of its own: cursor and function keys, Alt with a key,
    // characters outside the code page and sequences cut short. In "\x1b[1\r" the unfinished
    // sequence gives 0 and the carriage return still counts as 13.
    std::vector<int> keys;
  } cases[] = {
      {"letters", {{"ab", 0}}, false, {'a', 'b'}},
      {"Enter, line feed, backspace, delete", {{"\r\n\b\x7f", 0}}, false, {13, 13, 8, 8}},
      {"a lone Esc once the wait is over", {{"\x1b", 0}, {"", 60}}, false, {27}},
      {"a lone Esc still waiting", {{"\x1b", 0}, {"", 10}}, false, {}},
      {"a lone Esc at the end of the input", {{"\x1b", 0}}, true, {27}},
      {"Esc then a key typed later", {{"\x1b", 0}, {"x", 200}}, false, {27, 'x'}},
      {"a cursor key in one read", {{"\x1b[A", 0}}, false, {0}},
      {"a cursor key split over reads", {{"\x1b", 0}, {"[", 5}, {"B", 5}}, false, {0}},
      {"Esc and a bracket typed slowly", {{"\x1b", 0}, {"[A", 80}}, false, {27, '[', 'A'}},
      {"function keys", {{"\x1bOP\x1b[15~\x1b[[A\x1b[1;5D", 0}}, false, {0, 0, 0, 0}},
      {"Alt with a key", {{"\x1bx", 0}}, false, {0}},
      {"Esc pressed twice", {{"\x1b\x1b", 0}, {"", 60}}, false, {27, 27}},
      {"a control byte cuts a sequence short", {{"\x1b[1\r", 0}}, false, {0, 13}},
      {"a sequence cut short at the end", {{"\x1b[1", 0}}, true, {0}},
      {"UTF-8 letters become their code-page-437 codes", {{"äé", 0}}, false, {132, 130}},
      {"UTF-8 split over reads", {{"\xc3", 0}, {"\xa4", 1}}, false, {132}},
      {"a character outside the code page", {{"€x", 0}}, false, {0, 'x'}},
      {"a broken UTF-8 character", {{"\xc3x\x80", 0}}, false, {0, 'x', 0}},
  };
  for (const auto& c : cases) {
    // A new parser for each case, since bytes held back for an unfinished sequence would otherwise
    // run into the next one.
    KeyParser parser;
    std::vector<int> keys;
    for (const auto& chunk : c.chunks) {
      const auto got = parser.feed(chunk.bytes, chunk.elapsed_ms);
      keys.insert(keys.end(), got.begin(), got.end());
    }
    if (c.finish) {
      // With no more input to come there is nothing to wait for: a held Esc becomes 27 at once,
      // and a sequence that had already begun becomes 0.
      const auto got = parser.finish();
      keys.insert(keys.end(), got.begin(), got.end());
    }
    EXPECT_EQ(keys, c.keys) << c.what;
  }
}

// Unlike KeyParser this has no clock and joins no sequences, so Esc is a key at once. Only a line
// feed right after a carriage return is dropped: "\r\n" is one Enter, "\n\n" is two.
TEST(PlainKeys, OneKeyAByte) {
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\r\n", {13}},        {"\n\n", {13, 13}}, {"\r\r", {13, 13}},
      {"x\r\ny", {'x', 13, 'y'}}, {"\x1b", {27}}, {"\x7f", {8}},
  };
  for (const auto& c : cases) {
    PlainKeys plain;
    std::vector<int> keys;
    for (const char byte : c.bytes) {
      // The condition tests whether there is a key, not whether its value is non-zero.
      if (const auto key = plain.feed(static_cast<uint8_t>(byte))) keys.push_back(*key);
    }
    EXPECT_EQ(keys, c.keys);
  }
}

// Returns what is waiting right now and does not wait for more. That suffices where the same
// thread has done the writing; output from another thread has to be collected by calling this
// repeatedly.
std::string read_available(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    // A timeout of 0 makes poll answer at once. Without it the read would block as soon as the
    // descriptor was empty.
    if (poll(&ready, 1, 0) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // When the other end is closed poll still reports the descriptor as ready, so it is this check
    // that ends the loop.
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

struct Pipe {
  // -1 marks an end that is not open.
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void close_write() {
    close(fds[1]);
    // Keeps the destructor from closing the number a second time, when it may already belong to
    // another open file.
    fds[1] = -1;
  }
};

TEST(PipeTerminal, ScreensAsPlainTextAndKeysFromTheInput) {
  Pipe output;
  Pipe input;
  TerminalSetup setup;
  setup.output_fd = output.fds[1];
  setup.input_fd = input.fds[0];
  auto terminal = make_terminal(setup);
  auto keyboard = make_keyboard(*terminal);

  const Frame frame = sample_frame();
  // Everything is written before anything is read, in one thread, so the whole output has to fit
  // in the pipe's buffer or a write would block for good.
  terminal->present(frame);
  terminal->present(frame);
  terminal->suspend_for_child();
  // Byte 0x82 is é in code page 437. Text written by a program is converted to UTF-8, and its
  // "\r\n" becomes a plain line feed.
  terminal->write_text("Unable to run \x82t\x82\r\n");
  terminal->resume_after_child();
  terminal->restore();
  const std::string out = read_available(output.fds[0]);
  EXPECT_EQ(out, frame_to_text(frame) + frame_to_text(frame) + "Unable to run été\n")
      << "every present shows the screen again, and nothing else is written";
  EXPECT_EQ(terminal->video_info().video_mode, 3);

  const std::string typed = "a\x1b\r\nq";
  ASSERT_EQ(write(input.fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // The write end must be closed before the reads below: the last two calls find no keys, and
  // would block forever if more input could still come.
  input.close_write();
  std::vector<int> keys;
  // Four keys were typed, as "\r\n" counts once; calls five and six run past the end of the input.
  for (int i = 0; i < 6; ++i) keys.push_back(keyboard->read_key());
  EXPECT_EQ(keys, (std::vector<int>{'a', 27, 13, 'q', 13, 13}))
      << "scripted keys are kept, and the end of the input is Enter from then on";
}

// A panel as the message screen draws it: a shadow, a box in the panel's colour whose double
// frame is drawn in that colour too, and the single frame inside it.
TEST(Renderer, MonochromePanelsShowWhatColourShows) {
  Frame frame;
  frame.bright_backgrounds = true;
  for (auto& cell : frame.cells) cell = {176, 0x07};  // the backdrop
  auto box = [&](int row, int column, int height, int width, const uint8_t* corners,
                 uint8_t edge, uint8_t side, uint8_t attr) {
    for (int r = row; r < row + height; ++r) {
      for (int c = column; c < column + width; ++c) {
        const bool top = r == row;
        const bool bottom = r == row + height - 1;
        const bool left = c == column;
        const bool right = c == column + width - 1;
        uint8_t ch = ' ';
        if ((top || bottom) && (left || right)) {
          // Corners are listed top left, top right, bottom left, bottom right, so the bottom right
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
  // Order matters, as later boxes cover earlier ones: the shadow, the doubled frame in red on red,
  // then the single frame one column further in. Of the doubled frame only columns 3 and 76
  // remain, and its characters are hidden by their colour. Dropping the colours without dropping
  // those characters would make them appear.
  box(8, 5, 16, 74, doubled, 205, 186, 0x00);
  box(7, 3, 16, 74, doubled, 205, 186, 0x44);
  box(7, 4, 16, 72, single, 196, 179, 0x4F);
  frame.at(12, 30) = {'M', 0x4E};
  frame.at(21, 26) = {'P', 0x70};

  Emulator colour;
  colour.apply(render_frame(frame, nullptr, ColourDepth::Colour));
  Emulator mono;
  mono.apply(render_frame(frame, nullptr, ColourDepth::Monochrome));
  EXPECT_EQ(mono.text, colour.text);
  EXPECT_EQ(mono.text_at(7, 3), " ") << "no doubled frame";
  EXPECT_EQ(mono.text_at(7, 4), "┌");
  EXPECT_EQ(mono.rendition_at(7, 4), "0;1");
  EXPECT_EQ(mono.rendition_at(21, 26), "0;7");
  for (const auto& rendition : mono.rendition) {
    // Colour codes are 30 to 47, 90 to 97 and 100 to 107. The last group is looked for as ";10",
    // because ";1" alone would also match bold, which is allowed.
    for (const char* colour_code : {";3", ";4", ";9", ";10"}) {
      ASSERT_EQ(rendition.find(colour_code), std::string::npos) << rendition;
    }
  }

  TerminalSetup setup;
  setup.monochrome = true;
  EXPECT_EQ(make_terminal(setup)->video_info().video_mode, 3)
      << "the screens are drawn as for colour and shown without it";
}

TEST(Renderer, FramesOfLinesForTheNormalScreen) {
  // A frame can go out as lines if what shows lies above the cursor's row and the cursor is in the
  // first column. The frames below each change one thing about this notice to try a side of that
  // rule. A blank with a coloured background counts as showing; a black character on black does
  // not.
  Frame notice;
  for (int c = 17; c <= 21; ++c) notice.at(1, c) = {static_cast<uint8_t>('a' + c - 17), 0x4F};
  notice.cursor_row = 2;
  notice.bright_backgrounds = true;
  Frame cleared;
  Frame below = notice;
  below.at(5, 1) = {'x', 0x07};
  Frame mid_row = notice;
  mid_row.cursor_column = 3;
  Frame coloured_blank = notice;
  coloured_blank.at(20, 40) = {' ', 0x10};
  Frame hidden_below = notice;
  hidden_below.at(9, 9) = {'h', 0x00};
  Frame gap = notice;
  gap.at(3, 2) = {'y', 0x07};
  // The cursor moves down to row 6 so that the text in row 3 is still above it. The lines
  // nevertheless end at row 3, not at the cursor.
  gap.cursor_row = 6;
  struct Case {
    const char* what;
    const Frame* frame;
    bool only_lines;
    // Null where only the answer of holds_only_lines is checked.
    const char* lines;
  } cases[] = {
      {"a notice", &notice, true, "\x1b[0m" "                "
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
  const std::string gap_lines = render_lines(gap, ColourDepth::Monochrome);
  EXPECT_EQ(gap_lines, "\x1b[0m                \x1b[0;1mabcde\x1b[0m\n"
                       "\x1b[0m\n"
                       "\x1b[0m y\x1b[0m\n")
      << "up to the last row that shows anything, without colours";
}

TEST(WrapWords, TheRequestFitsNarrowTerminals) {
  const std::string_view request =
      "QUELM needs a terminal of at least 80 columns and 25 rows: please enlarge it.";
  struct Case {
    int width;
    // A line may fill the width exactly: "terminal of at least" is 20 characters. A word longer
    // than the width is cut and its rest dropped, so at width 5 "terminal" becomes "termi" and the
    // next line starts with "of".
    std::vector<std::string> lines;
  } cases[] = {
      {80, {std::string(request)}},
      {60, {"QUELM needs a terminal of at least 80 columns and 25 rows:", "please enlarge it."}},
      {20, {"QUELM needs a", "terminal of at least", "80 columns and 25", "rows: please enlarge",
            "it."}},
      {5, {"QUELM", "needs", "a", "termi", "of at", "least", "80", "colum", "and", "25",
           "rows:", "pleas", "enlar", "it."}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_words(request, c.width), c.lines) << c.width;
}

// A pseudo-terminal stands in for the person's terminal.
struct PtyTest : ::testing::Test {
  // The test holds the master and plays the person: what it writes there is typed, what it reads
  // there is shown. The terminal under test gets the slave for both input and output.
  int master = -1;
  int slave = -1;
  termios original{};

  void SetUp() override {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process. The slave can be opened only after grantpt and unlockpt.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      GTEST_SKIP() << "no pseudo-terminals here";
    }
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    set_size(80, 25);
    // Taken before a terminal is made, so that tests can check that the modes are put back as they
    // were.
    ASSERT_EQ(tcgetattr(slave, &original), 0);
  }
  void TearDown() override {
    // Also runs after a skip or a failed open, when a descriptor may still be -1.
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  void set_size(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master, TIOCSWINSZ, &ws);
  }
  // The flags are set by hand, so the tests do not depend on the environment they run in.
  TerminalSetup setup() const {
    TerminalSetup s;
    s.output_fd = slave;
    s.input_fd = slave;
    s.output_is_terminal = true;
    s.input_is_terminal = true;
    s.escape_codes = true;
    return s;
  }
  termios mode() const {
    termios now{};
    tcgetattr(slave, &now);
    return now;
  }
  void type(std::string_view keys) const {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  static int pending(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
  }
  /// Waits (at most a few seconds) until `count` bytes (or, `at_most`, no more than that) are
  /// ready to be read from `fd`.
  static bool eventually_pending(int fd, int count, bool at_most = false) {
    auto reached = [&] { return at_most ? pending(fd) <= count : pending(fd) >= count; };
    // 500 rounds of 10 ms, 5 seconds at most. Returning as soon as the count is reached keeps the
    // usual run fast.
    for (int i = 0; i < 500 && !reached(); ++i) usleep(10000);
    return reached();
  }
  /// One line as a cooked terminal gives it; empty when none comes within a few seconds.
  static std::string read_line(int fd) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return "";
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  // Keys must arrive one by one and not be echoed, so both flags have to be off.
  static bool raw(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }
  // Leaves out the control flags and the line speeds; only input, output and local flags and the
  // special characters are compared.
  static bool same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
  }
};

TEST_F(PtyTest, FullScreenRawTheNormalScreenAndOwnModesForAChild) {
  auto terminal = make_terminal(setup());
  const Frame frame = sample_frame();
  terminal->present(frame);
  std::string out = read_available(master);
  EXPECT_EQ(out.rfind("\x1b[?1049h", 0), 0u) << "drawn on the alternate screen";
  EXPECT_NE(out.find("QUELM"), std::string::npos);
  EXPECT_TRUE(raw(mode()));

  terminal->present(frame);
  EXPECT_EQ(read_available(master), "") << "an unchanged screen sends nothing";

  type("z\r");
  // The keys must have arrived at the slave before the suspend; otherwise the check that they are
  // thrown away could pass without testing anything.
  ASSERT_TRUE(eventually_pending(slave, 2));
  terminal->suspend_for_child();
  out = read_available(master);
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << "the child gets the normal screen";
  EXPECT_NE(out.find("\x1b[?25h"), std::string::npos) << "with the cursor on";
  EXPECT_TRUE(same(mode(), original)) << "and the terminal as it was found";
  EXPECT_EQ(pending(slave), 0) << "the keys typed at the screen are gone";
  // The modes found at the start are in force again: the carriage return reaches the child as a
  // line feed, and the echo goes out as "\r\n".
  type("ab\r");
  EXPECT_EQ(read_line(slave), "ab\n") << "the child reads what is typed after it started";
  EXPECT_EQ(read_available(master), "ab\r\n") << "echoed";

  terminal->resume_after_child();
  EXPECT_EQ(read_available(master), "") << "nothing until the next frame";
  EXPECT_TRUE(same(mode(), original));

  Frame notice;
  for (int c = 1; c <= 6; ++c) notice.at(1, c) = {static_cast<uint8_t>("notice"[c - 1]), 0x4F};
  notice.cursor_row = 2;
  terminal->present(notice);
  EXPECT_EQ(read_available(master), "\x1b[0;97;41mnotice\x1b[0m\r\n")
      << "a notice goes on the normal screen, above what the next program writes (the "
         "terminal adds the carriage return)";
  // The notice is already on the normal screen, so neither a repeated present nor a child in
  // between may write it again.
  terminal->present(notice);
  terminal->suspend_for_child();
  terminal->resume_after_child();
  terminal->present(notice);
  EXPECT_EQ(read_available(master), "") << "once for all the programs under it";
  EXPECT_TRUE(same(mode(), original)) << "keys typed now echo, as they do at a shell";

  // This same frame was on the alternate screen before, but the terminal has left that screen
  // since, so sending only differences would not be enough.
  terminal->present(frame);
  out = read_available(master);
  EXPECT_EQ(out.rfind("\x1b[?1049h", 0), 0u) << "a full screen goes back to the alternate screen";
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << "and is drawn anew";
  EXPECT_NE(out.find("QUELM"), std::string::npos);
  EXPECT_TRUE(raw(mode()));

  terminal->restore();
  EXPECT_NE(read_available(master).find("\x1b[?1049l"), std::string::npos);
  EXPECT_TRUE(same(mode(), original));
  terminal->restore();
  EXPECT_EQ(read_available(master), "") << "a second restore does nothing";
}

TEST_F(PtyTest, TooSmallTerminalGetsOnlyTheRequestToEnlargeIt) {
  set_size(60, 20);
  auto terminal = make_terminal(setup());
  const Frame frame = sample_frame();
  terminal->present(frame);
  std::string out = read_available(master);
  EXPECT_EQ(out.find("QUELM ╔"), std::string::npos) << "no garbled screen";
  EXPECT_NE(out.find("QUELM needs a terminal of at least 80 columns"), std::string::npos);
  // Nothing signals the change here: present itself must notice the new size. The frame is the one
  // presented before, yet it must be drawn in full, because the screen so far holds only the
  // request.
  set_size(100, 30);
  terminal->present(frame);
  out = read_available(master);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("QUELM ╔═╗"), std::string::npos);
  terminal->restore();
}

TEST_F(PtyTest, KeysWhileTheRequestToEnlargeShowsAreDropped) {
  set_size(60, 20);
  auto terminal = make_terminal(setup());
  auto keyboard = make_keyboard(*terminal);
  terminal->present(sample_frame());
  EXPECT_NE(read_available(master).find("please enlarge it."), std::string::npos);
  type("q");
  // -1 means that no key has come yet; 0 would not do, since it is a possible key. Atomic because
  // the reader thread sets it while this one watches.
  std::atomic<int> key{-1};
  std::thread reader([&] { key = keyboard->read_key(); });
  // The q typed before the read is gone once the read has started; this one comes during it.
  ASSERT_TRUE(eventually_pending(slave, 0, true));
  type("q");
  ASSERT_TRUE(eventually_pending(slave, 0, true));

  set_size(100, 30);
  // The pseudo-terminal is not the controlling terminal of this process, so changing its size
  // sends no signal here. The test raises it itself to wake the waiting read.
  raise(SIGWINCH);
  std::string out;
  for (int i = 0; i < 500 && out.find("QUELM ╔═╗") == std::string::npos; ++i) {
    usleep(10000);
    // The screen may arrive in several pieces, so they are gathered until the text is whole, for 5
    // seconds at most.
    out += read_available(master);
  }
  EXPECT_NE(out.find("QUELM ╔═╗"), std::string::npos) << "drawn once it fits";
  // Types until the key is taken: a key typed while the screen came up may be dropped too.
  while (key == -1) {
    type("k");
    usleep(20000);
  }
  // The thread has to be joined before it goes out of scope, or its destructor ends the whole
  // program.
  reader.join();
  EXPECT_EQ(key, 'k');
  terminal->restore();
}

TEST_F(PtyTest, KeysTypedBeforeTheReadAreDropped) {
  auto terminal = make_terminal(setup());
  auto keyboard = make_keyboard(*terminal);
  terminal->present(sample_frame());
  // Takes the drawn screen off the master so that its bytes do not stay queued there.
  read_available(master);
  ASSERT_EQ(write(master, "q", 1), 1);
  std::atomic<bool> done{false};
  // Types until the key is taken, so the test does not depend on when the read starts.
  std::thread typist([&] {
    while (!done) {
      // The three bytes go out in one write, so the parser does not have to take the Esc for a
      // lone key.
      if (write(master, "\x1b[A", 3) != 3) break;
      usleep(20000);
    }
  });
  const int key = keyboard->read_key();
  // Set only after read_key has returned; the typist then leaves its loop and can be joined.
  done = true;
  typist.join();
  EXPECT_EQ(key, 0) << "a cursor key, not the q typed before";
  terminal->restore();
}

}  // namespace
}  // namespace quelm
