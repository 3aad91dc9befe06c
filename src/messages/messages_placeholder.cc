// Placeholder: replaced by the message screen work.
#include "messages/messages.h"
#include "runcontrol/runcontrol.h"
#include "services/system.h"

namespace quelm {
void show_message(System&) {}
void show_message_lines(System&) {}
void stop_unpack_locked(System& sys) { end_run(sys); }
void stop_repack_locked(System& sys) { end_run(sys); }
void show_repack_notice(System&) {}
void show_unpack_notice(System&) {}
}  // namespace quelm
