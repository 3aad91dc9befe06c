#pragma once

namespace quelm {

struct System;

/// The opening screen with the system survey and its countdown.
void show_opening_screen(System& sys);

}  // namespace quelm
