#pragma once
// The text screen and keyboard: every screen of the program is drawn with these operations
// on an 80x25 grid of cells, which the terminal shows when present() is called.
// Arguments come in the order the procedures pass them; rows and columns count from 1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/terminal.h"

namespace quelm {

struct System;

class Screen {
 public:
  explicit Screen(System& sys) : sys_(sys) {}

  /// Every cell a blank in white on black; cursor to row 1, column 1.
  void clear_screen();
  void fill_rectangle(int foreground, int background, std::string_view fill_text, int height,
                      int width, int column, int row);
  /// Style 1 single lines, any other style double lines.
  void draw_box(int style, int foreground, int background, int height, int width, int column,
                int row);
  /// Style 1 single, 2 double, 0 solid block; joins the frame characters already there.
  void draw_horizontal_line(int row, int first_column, int last_column, int style);
  void draw_vertical_line(int column, int first_row, int last_row, int style);
  /// Current and default colours; on a monochrome display foreground 9 becomes 15.
  void set_colours(int foreground, int background);
  void reset_colours();
  /// Expands the text with the escape flag and writes it at the cursor, honouring colour tags.
  /// A "<name>" whose name is not a colour tag, and a "<" without its ">", show as they are.
  void write_text(std::string_view text);
  /// Writes the characters unchanged, without expansion or tags ("\r\n" moves to the next row).
  void write_raw(std::string_view text);
  /// Writes the text centred on `row`, moves to the start of the next row, resets the colours.
  void write_centred(std::string_view text, int row);
  /// Clamped to the screen.
  void place_cursor(int column, int row);
  void hide_cursor();
  void show_cursor();
  void bright_backgrounds();
  void blinking();
  /// Shows the screen, empties the keyboard buffer and waits for a key.
  void read_key();
  /// Shows the screen, then waits n clock ticks.
  void wait_ticks(int n);

  /// Hands the current frame to the terminal.
  void present();
  /// Hands it over only when it differs from the frame handed over last (a notice above two
  /// programs started one after the other is shown once).
  void present_changes();

  int last_key = 0;
  bool esc_pressed = false;
  /// While true, present() hands nothing to the terminal: the check without a run writes its
  /// findings alone, and the outside programs it starts find the terminal as it was.
  bool withheld = false;
  Frame& frame() { return frame_; }
  const Frame& frame() const { return frame_; }

 private:
  struct Colours {
    int foreground = 7;
    int background = 0;
    bool blink = false;
  };
  /// BIOS cursor shapes: start and end scan line; bit 13 switches the cursor off.
  static constexpr uint16_t kNormalCursorShape = 0x0607;
  static constexpr uint16_t kHiddenCursorShape = 0x2000;

  int screen_columns() const;
  int screen_rows() const;
  uint8_t attribute(const Colours& colours) const;
  /// Writes one character at the cursor; carriage return and line feed move the cursor.
  void put_character(uint8_t ch);
  void next_row();
  /// Runs expanded text through the colour tags; writes it when `draw`, and returns the
  /// number of characters shown.
  int interpret_tags(std::string_view text, bool draw);
  bool apply_tag(std::string_view name, Colours& colours) const;
  void draw_line(bool vertical, int fixed, int first, int last, int style);
  Cell* cell(int row, int column);

  System& sys_;
  Frame frame_;
  std::optional<Frame> presented_;  ///< The frame handed to the terminal last.
  Colours current_;
  Colours default_;
  uint16_t cursor_shape_ = kNormalCursorShape;
  uint16_t saved_cursor_shape_ = kNormalCursorShape;
  bool cursor_shape_saved_ = false;
};

}  // namespace quelm
