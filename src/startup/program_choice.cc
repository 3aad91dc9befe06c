// The program file choice: the fifth argument names the program, which is looked for in the
// unpacked work directory with each program-file suffix in turn.

#include <string>

#include "archive/archive.h"
#include "messages/messages.h"
#include "runcontrol/runcontrol.h"
#include "services/files.h"
#include "services/system.h"
#include "startup/startup.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/startup.h"

namespace quelm {

std::string program_file_prefix(System& sys) {
  const Vars& v = sys.v;
  std::string prefix;
  if (v.program_has_dir == 1) {
    sys.str.assign(prefix, v.program_dir);
    sys.str.append(prefix, texts::directory_mark);
  }
  sys.str.append(prefix, v.program_name);
  return prefix;
}

void choose_program_run(System& sys) {
  Vars& v = sys.v;
  const std::string prefix = program_file_prefix(sys);

  for (size_t i = 0; i < texts::program_file_suffixes.size(); ++i) {
    std::string candidate;
    sys.str.assign(candidate, prefix);
    sys.str.append(candidate, texts::program_file_suffixes[i]);
    if (!file_exists(sys, candidate)) continue;
    // A native program (the first two suffixes) is started from the current directory; a
    // script is found by its name.
    if (i + 1 < texts::program_file_suffixes.size()) run_program_prefixed(sys);
    run_program(sys);
  }

  sys.str.assign(v.message_key, texts::key_no_program_file);
  show_message(sys);
  sys.str.assign(v.help_variant, sys.edition.error_help_variant ? texts::error_variant_selector
                                                                : texts::help_variant_selector);
  show_help(sys);
  end_run(sys);
}

}  // namespace quelm
