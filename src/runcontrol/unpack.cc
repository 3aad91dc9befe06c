// The unpacking step: the first archive file found, in the order of the kinds, is unpacked
// into the work directory by its kind's archiver and deleted once every file it lists is in
// place (archive/transaction.h).  The network edition holds the unpack lock meanwhile.

#include <optional>
#include <string>

// Up a layer: unpacking shares the kinds and the transaction with the repack, which packs
// again what this step unpacked.
#include "archive/failure_reason.h"
#include "archive/kinds.h"
#include "archive/transaction.h"
#include "messages/messages.h"
#include "runcontrol/runcontrol.h"
#include "services/display.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"
#include "texts/runcontrol.h"
#include "texts/settings.h"

namespace quelm {
namespace {

std::string lock_path(System& sys, Fixed lock_text) {
  std::string path;
  sys.str.assign(path, sys.v.side_file_base);
  sys.str.append(path, lock_text);
  return path;
}

/// Unpacks the kind's archive; ends the run when that fails.
void unpack_kind(System& sys, const KindSpec& kind) {
  const std::string program = archiver_path(sys, kind, kind.archiver_program);
  if (!file_exists(sys, program)) return;

  const std::string unpack_lock = lock_path(sys, texts::unpack_lock_text);
  bool lock_taken = false;
  if (sys.edition.network) {
    if (file_exists(sys, lock_path(sys, texts::repack_lock_text))) stop_repack_locked(sys);
    // Held: another run is unpacking.
    const LockTake take = take_lock(sys, unpack_lock);
    if (take == LockTake::held) stop_unpack_locked(sys);
    lock_taken = take == LockTake::taken;
  }
  auto release_lock = [&] {
    if (lock_taken && file_exists(sys, unpack_lock)) delete_file(sys, unpack_lock);
  };
  // Another run may have unpacked and deleted the archive between the test for it and the
  // lock: its files are in the work directory now, as when no archive was found at all.
  if (lock_taken && !file_exists(sys, archive_file(sys, kind))) {
    forget_unpacked_trees(sys);
    release_lock();
    return;
  }

  show_unpack_notice(sys);
  const std::optional<StepFailure> why = unpack_in_transaction(sys, kind);
  // Released before the message waits for a key: the archive stays for the next run.
  release_lock();
  if (why) {
    // A run asked to end is not held on a message.
    if (!end_requested(sys))
      report_failure(sys, failure_of(sys, kind, FailureStep::unpacking, *why));
    end_run(sys);
  }
}

}  // namespace

LockTake take_lock(System& sys, const std::string& path) {
  if (file_exists(sys, path)) return LockTake::held;
  // The create is exclusive: when another run created the lock since the test, it holds it.
  const bool created = create_marker_file(sys, path);
  refresh_display_state(sys);
  if (created) return LockTake::taken;
  return file_exists(sys, path) ? LockTake::held : LockTake::failed;
}

void unpack_archive(System& sys) {
  Vars& v = sys.v;
  const bool switch_asked = sys.str.equal(v.archiver4_switch_setting, texts::affirmative_word);
  for (const KindSpec& kind : kinds()) {
    std::string& switches = v.unpack_switches[kind.index];
    switches.clear();
    if (switch_asked && !kind.settings_unpack_switch.text.empty()) {
      sys.str.assign(switches, kind.settings_unpack_switch);
    }
  }
  if (const KindSpec* kind = find_archive_kind(sys)) {
    unpack_kind(sys, *kind);
  } else if (sys.edition.network) {
    // The files were unpacked by another run, which may still be using them.
    forget_unpacked_trees(sys);
  }
  sys.screen.clear_screen();
}

}  // namespace quelm
