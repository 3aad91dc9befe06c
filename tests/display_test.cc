// The display state read from what the host reports, and the adapter test.

#include "services/display.h"

#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "texts/services.h"

namespace quelm {
namespace {

// The order of the questions decides: mode 7 first, then the display combination, and the EGA
// answer only when there is no combination. A non-zero alternate code replaces the active one, so
// active 8 with alternate 11 gives "MCGA", while active 11 with alternate 2 gives "VGA".
TEST(DisplayTest, AdapterName) {
  struct Case {
    int mode;
    bool combination;
    int active;
    int alternate;
    bool ega;
    const char* expected;
  } cases[] = {
      {7, true, 8, 0, true, "Mono"},  // mode 7 decides before anything is asked
      {3, true, 8, 0, true, "VGA"},   {3, true, 9, 0, false, "VGA"},
      {3, true, 10, 0, true, "MCGA"}, {3, true, 12, 0, true, "MCGA"},
      {3, true, 8, 11, true, "MCGA"},  // a non-zero alternate code is used
      {3, true, 11, 2, true, "VGA"},  {3, false, 8, 0, true, "EGA"},
      {3, false, 8, 0, false, "CGA"},
  };
  for (const auto& c : cases) {
    testing::FakeHost fake;
    fake.terminal.video.video_mode = c.mode;
    fake.terminal.video.answers_display_combination = c.combination;
    fake.terminal.video.active_display_code = c.active;
    fake.terminal.video.alternate_display_code = c.alternate;
    fake.terminal.video.answers_ega_information = c.ega;
    auto sys = fake.make_system();
    EXPECT_EQ(adapter_name(*sys), c.expected) << c.mode << " " << c.active << " " << c.alternate;
  }
  // Ties the text to the exact spelling that adapter_name returns for a VGA.
  EXPECT_EQ(texts::direct_output_adapter.text, "VGA");
}

// The reported last row counts from zero, so 42 means 43 rows; a value of 20 or less is not
// believed and gives 25 rows, while 21 is taken as 22. Retrace waiting is on only for a colour
// display without EGA information: mode 7 leaves it off even though that answer is missing there
// too.
TEST(DisplayTest, StateFollowsWhatTheHostReports) {
  struct Case {
    int mode;
    int last_row;
    bool ega;
    DisplayKind kind;
    int rows;
    bool retrace;
  } cases[] = {
      {3, 0, true, DisplayKind::Colour, 25, false},  // a BIOS that keeps no row count
      {3, 20, true, DisplayKind::Colour, 25, false},
      {3, 21, true, DisplayKind::Colour, 22, false},
      {3, 24, true, DisplayKind::Colour, 25, false},
      {3, 42, true, DisplayKind::Colour, 43, false},
      {3, 49, true, DisplayKind::Colour, 50, false},
      {3, 24, false, DisplayKind::Colour, 25, true},
      {7, 24, false, DisplayKind::Monochrome, 25, false},
  };
  for (const auto& c : cases) {
    testing::FakeHost fake;
    fake.terminal.video.video_mode = c.mode;
    fake.terminal.video.bios_last_row = c.last_row;
    fake.terminal.video.answers_ega_information = c.ega;
    // An uncommon width shows that the columns are taken from the host; a fixed 80 would fail
    // here.
    fake.terminal.video.bios_columns = 132;
    auto sys = fake.make_system();
    refresh_display_state(*sys);
    EXPECT_EQ(sys->display.kind, c.kind) << c.mode << " " << c.last_row;
    EXPECT_EQ(sys->display.rows, c.rows) << c.mode << " " << c.last_row;
    EXPECT_EQ(sys->display.retrace_waiting, c.retrace) << c.mode << " " << c.last_row;
    EXPECT_EQ(sys->display.columns, 132);
  }
}

// The output mode is the program's own choice and not something the host reports, so reading the
// display state again must leave it alone. Switching back from Direct afterwards shows that
// bios_output really sets the mode, since Bios cannot then be a leftover starting value.
TEST(DisplayTest, OutputModes) {
  testing::FakeHost fake;
  auto sys = fake.make_system();
  direct_output(*sys);
  refresh_display_state(*sys);  // a refresh keeps the chosen mode
  EXPECT_EQ(sys->display.output_mode, OutputMode::Direct);
  bios_output(*sys);
  EXPECT_EQ(sys->display.output_mode, OutputMode::Bios);
}

}  // namespace
}  // namespace quelm
