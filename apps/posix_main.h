#pragma once
// The composition root both programs share: it builds the POSIX host and hands it to the run.

#include "services/edition.h"

namespace quelm {

/// Builds the POSIX host and performs one run of the given edition.
int posix_main(const Edition& edition, int argc, char** argv);

}  // namespace quelm
