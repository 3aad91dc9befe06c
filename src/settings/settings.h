#pragma once
// The settings file's three readers; each opens and reads the file on its own.

namespace quelm {

struct System;

void read_screen_times(System& sys);
void read_archiver_settings(System& sys);
void read_user_limit(System& sys);

}  // namespace quelm
