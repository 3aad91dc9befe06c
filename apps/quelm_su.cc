// quelm-su: the single-user edition.
#include "host/posix_host.h"

int main(int argc, char** argv) {
  return quelm::posix_main(quelm::kSingleUserEdition, argc, argv);
}
