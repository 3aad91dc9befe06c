#pragma once
// Display state and output mode: what kind of display the program has, how large its text
// screen is, and whether text goes through the BIOS or straight into screen memory.

#include <string>

namespace quelm {

struct System;

enum class DisplayKind { Monochrome, Colour };
enum class OutputMode { Bios, Direct };

struct DisplayState {
  DisplayKind kind = DisplayKind::Colour;
  bool retrace_waiting = false;
  int columns = 80;
  int rows = 25;
  OutputMode output_mode = OutputMode::Bios;
};

/// Reads the display kind, retrace waiting, screen size and cursor again from the host.
void refresh_display_state(System& sys);
/// "Mono", "CGA", "EGA", "MCGA" or "VGA".
std::string adapter_name(System& sys);
void bios_output(System& sys);
void direct_output(System& sys);

}  // namespace quelm
