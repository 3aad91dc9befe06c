#include "posix_main.h"

#include <malloc.h>

#include "host/posix_host.h"
#include "host/posix_signals.h"
#include "startup/startup.h"
#include "texts/startup.h"

namespace quelm {

int posix_main(const Edition& edition, int argc, char** argv) {
  // One heap for every thread: what the archive reader's thread frees serves the main thread
  // after it, so the peak stays that of the larger of them.
  mallopt(M_ARENA_MAX, 1);
  posix_signals::install();
  auto end_requests = posix_signals::make_end_requests();
  auto environment = make_posix_environment(argc, argv);
  auto terminal = make_posix_terminal();
  auto keyboard = make_posix_keyboard(*terminal);
  auto clock = make_posix_clock();
  auto disk = make_posix_disk_space();
  auto probes = make_posix_memory_probes();
  auto processes = make_posix_process_runner(*terminal);
  auto storage = make_posix_storage();
  auto archives = make_posix_archive_reader();
  auto background = make_posix_background();
  // Filed under the name the user types: quelm-net or quelm-su.
  auto run_log = make_posix_run_log(
      std::string((edition.network ? texts::short_own_name_2 : texts::short_own_name_1).text));
  Host host;
  host.terminal = terminal.get();
  host.keyboard = keyboard.get();
  host.clock = clock.get();
  host.disk = disk.get();
  host.probes = probes.get();
  host.processes = processes.get();
  host.environment = environment.get();
  host.end_requests = end_requests.get();
  host.storage = storage.get();
  host.archives = archives.get();
  host.background = background.get();
  host.run_log = run_log.get();
  const int code = run_quelm(host, edition);
  terminal->restore();
  posix_signals::end_leftover_groups();
  posix_signals::end_by_signal_if_asked();
  return code;
}

}  // namespace quelm
