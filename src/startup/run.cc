#include "services/exit.h"
#include "services/system.h"
#include "startup/startup.h"

namespace quelm {

int run_quelm(Host host, const Edition& edition) {
  System sys(host, edition);
  try {
    main_sequence(sys);
  } catch (const ProgramExit& exit) {
    return exit.code;
  }
  return 0;
}

}  // namespace quelm
