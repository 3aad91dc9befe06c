// Placeholder until the user slots land.
#include "runcontrol/runcontrol.h"
#include "services/exit.h"
#include "services/system.h"

namespace quelm {
void take_archive_slot(System&) {}
void take_user_slot(System&) {}
void check_archive_locks(System&) {}
}  // namespace quelm
