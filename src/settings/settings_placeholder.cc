// Placeholder: replaced by the settings work.
#include "services/system.h"
#include "settings/settings.h"

namespace quelm {
void read_screen_times(System&) {}
void read_archiver_settings(System&) {}
void read_user_limit(System&) {}
}  // namespace quelm
