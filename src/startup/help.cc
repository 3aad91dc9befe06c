// The full-screen help: the title panel as on the message screen, a magenta panel with the
// ten lines of the variant that help_variant selects, and a prompt.

#include "texts/help.h"

#include <array>

#include "messages/panels.h"
#include "services/system.h"
#include "startup/startup.h"
#include "texts/messages.h"
#include "texts/startup.h"

namespace quelm {
namespace {

using HelpLines = std::array<Fixed, 10>;

constexpr HelpLines kErrorVariant{texts::error_help_1,  texts::error_help_2,  texts::help_shared_3,
                                  texts::help_shared_4, texts::help_shared_5, texts::help_shared_6,
                                  texts::help_shared_7, texts::help_shared_8, texts::error_help_9,
                                  texts::error_help_10};

constexpr HelpLines kHelpVariant{texts::help_1,        texts::help_2,        texts::help_shared_3,
                                 texts::help_shared_4, texts::help_shared_5, texts::help_shared_6,
                                 texts::help_shared_7, texts::help_shared_8, texts::help_9,
                                 texts::help_10};

/// Rows 9 and 17 stay empty.
constexpr std::array<int, 10> kRows{8, 10, 11, 12, 13, 14, 15, 16, 18, 19};

void write_lines(System& sys, const HelpLines& lines) {
  Screen& s = sys.screen;
  for (size_t n = 0; n < lines.size(); ++n) {
    s.place_cursor(6, kRows[n]);
    s.write_text(lines[n]);
    s.write_raw(texts::line_end);
    s.reset_colours();
  }
}

}  // namespace

void show_help(System& sys) {
  Screen& s = sys.screen;
  draw_panel_screen(sys, 5);
  s.set_colours(15, 5);
  if (sys.str.equal(sys.v.help_variant, texts::error_variant_selector)) {
    write_lines(sys, kErrorVariant);
  } else if (sys.str.equal(sys.v.help_variant, texts::help_variant_selector)) {
    write_lines(sys, kHelpVariant);
  }
  prompt_and_wait(sys);
}

}  // namespace quelm
