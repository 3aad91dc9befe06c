// Placeholder until the program run lands.
#include "services/exit.h"
#include "services/system.h"
#include "startup/startup.h"

namespace quelm {
void choose_program_run(System&) {}
}  // namespace quelm
