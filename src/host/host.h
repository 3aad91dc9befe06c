#pragma once
// The platform services the procedures rely on.  main() builds the POSIX ones
// (posix_host.h); tests build fakes.

#include "host/archive_reader.h"
#include "host/background.h"
#include "host/clock.h"
#include "host/disk.h"
#include "host/environment.h"
#include "host/keyboard.h"
#include "host/probes.h"
#include "host/process.h"
#include "host/run_log.h"
#include "host/signals.h"
#include "host/storage.h"
#include "host/terminal.h"

namespace quelm {

struct Host {
  Terminal* terminal = nullptr;
  Keyboard* keyboard = nullptr;
  Clock* clock = nullptr;
  DiskSpace* disk = nullptr;
  MemoryProbes* probes = nullptr;
  ProcessRunner* processes = nullptr;
  Environment* environment = nullptr;
  EndRequests* end_requests = nullptr;
  Storage* storage = nullptr;
  ArchiveReader* archives = nullptr;
  /// Where there is none, work that could go on beside a program is done before it.
  Background* background = nullptr;
  RunLog* run_log = nullptr;
};

}  // namespace quelm
