// Placeholder until the terminal lands.
#include "host/dos_files.h"
#include "host/posix_host.h"

namespace quelm {
std::string_view cp437_to_utf8(uint8_t) { return " "; }
std::string frame_to_text(const Frame&) { return {}; }
std::unique_ptr<Terminal> make_posix_terminal() { return nullptr; }
std::unique_ptr<Keyboard> make_posix_keyboard(Terminal&) { return nullptr; }
}  // namespace quelm
