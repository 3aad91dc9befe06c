#include "services/exit.h"
#include "services/system.h"
#include "startup/startup.h"
#include "texts/settings.h"

namespace quelm {

int run_quelm(Host host, const Edition& edition) {
  System sys(host, edition);
  try {
    main_sequence(sys);
  } catch (const ProgramExit& exit) {
    log_run_end(sys);
    // Every end says 0, unless the settings ask for the code of the cause that stopped it.
    const bool distinct = sys.str.equal(sys.v.distinct_exit_codes_setting, texts::affirmative_word);
    return distinct ? sys.v.stop_code : exit.code;
  }
  log_run_end(sys);
  return 0;
}

}  // namespace quelm
