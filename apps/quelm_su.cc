// quelm-su: the single-user edition.
#include "posix_main.h"

int main(int argc, char** argv) {
  return quelm::posix_main(quelm::kSingleUserEdition, argc, argv);
}
