// Placeholder: replaced by the opening screen work.
#include "services/system.h"
#include "survey/survey.h"

namespace quelm {
void show_opening_screen(System&) {}
}  // namespace quelm
