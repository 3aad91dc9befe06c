// quelm-net: the network/multitasker edition.
#include "host/posix_host.h"

int main(int argc, char** argv) { return quelm::posix_main(quelm::kNetworkEdition, argc, argv); }
