// quelm-net: the network/multitasker edition.
#include "posix_main.h"

int main(int argc, char** argv) {
  return quelm::posix_main(quelm::kNetworkEdition, argc, argv);
}
