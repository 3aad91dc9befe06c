#pragma once
// The text screen as the terminal shows it: 80x25 cells of a code-page-437 character and an
// attribute (foreground in bits 0-3, background in bits 4-6, bit 7 blink or bright background).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelm {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

struct Frame {
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  std::array<Cell, kRows * kColumns> cells{};
  int cursor_row = 1;     ///< 1-based.
  int cursor_column = 1;  ///< 1-based.
  bool cursor_visible = true;
  bool bright_backgrounds = false;  ///< Bit 7 means bright background, else blink.
  bool monochrome = false;          ///< Drawn for a monochrome display.
  bool operator==(const Frame&) const = default;

  Cell& at(int row, int column) { return cells[(row - 1) * kColumns + (column - 1)]; }
  const Cell& at(int row, int column) const { return cells[(row - 1) * kColumns + (column - 1)]; }
};

/// What the host knows of its display, as the BIOS would report it.
struct VideoInfo {
  int video_mode = 3;      ///< 7 on a monochrome display.
  int bios_columns = 80;   ///< BIOS column count.
  int bios_last_row = 24;  ///< BIOS last-row number (rows - 1), 0 when unknown.
  bool answers_display_combination = true;
  int active_display_code = 8;  ///< 8: VGA with colour display.
  int alternate_display_code = 0;
  bool answers_ega_information = true;
};

/// The terminal the screens appear on.  Abstract so that tests can use a memory screen.
class Terminal {
 public:
  virtual ~Terminal() = default;
  /// Show `frame` as a person sees it.  Called when a key is read, at each countdown step and
  /// before an outside program starts.
  virtual void present(const Frame& frame) = 0;
  /// Write plain text the way an outside program would (the run operation's own messages), where
  /// outside programs write.
  virtual void write_text(std::string_view text) = 0;
  /// One line on standard error (the line end is added), never covered by a screen: while the
  /// full screen is up it is written once the screen is left.
  virtual void write_error_line(std::string_view line) = 0;
  /// Hand the terminal to an outside program: the screen where programs write, the modes the
  /// terminal was found in, and no key typed before (those were meant for the screens).
  virtual void suspend_for_child() = 0;
  /// After the program: the next present shows the frame in full wherever it goes.
  virtual void resume_after_child() = 0;
  /// The display as the BIOS would describe it.
  virtual VideoInfo video_info() const = 0;
  /// Leave the terminal as it was found.  Safe to call more than once.
  virtual void restore() = 0;
};

/// Code page 437 character `ch` as UTF-8.
std::string_view cp437_to_utf8(uint8_t ch);

/// The code-page-437 character that `utf8` (one encoded character) shows, if any.
std::optional<uint8_t> utf8_to_cp437(std::string_view utf8);

/// False for a cell whose character does not show: drawn in its background colour on a
/// colour display, black on black on a monochrome one.
bool cell_shows(const Cell& cell, const Frame& frame);

/// The frame as 25 lines of 80 columns of UTF-8, trailing blanks cut, each line ending in "\n".
/// A cell whose character does not show is a blank, as a person sees it.
std::string frame_to_text(const Frame& frame);

}  // namespace quelm
