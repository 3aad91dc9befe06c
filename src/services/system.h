#pragma once
// The whole state of one run: the host services, the edition, the global variable table and
// the console services built on them.  Procedures take a System& and nothing else.

#include "host/dos_files.h"
#include "host/host.h"
#include "services/display.h"
#include "services/edition.h"
#include "services/screen.h"
#include "services/strings.h"
#include "services/vars.h"

namespace quelm {

struct System {
  System(Host h, const Edition& e)
      : host(h), edition(e), str(*h.environment), files(*h.disk, *h.storage), screen(*this) {}
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  Host host;
  const Edition& edition;
  Vars v;
  Strings str;
  DosFiles files;
  DisplayState display;
  Screen screen;
};

}  // namespace quelm
