// The unpacking step: the first archive file found, in the order of the kinds, is unpacked
// into the work directory by its kind's archiver and deleted once every file it lists is in
// place (archive/transaction.h).  The network edition holds the unpack lock meanwhile.

#include <string>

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
void unpack_kind(System& sys, const ArchiveKind& kind) {
  const std::string program = archiver_path(sys, kind, kind.archiver_program);
  if (!file_exists(sys, program)) return;

  const std::string unpack_lock = lock_path(sys, texts::unpack_lock_text);
  bool lock_taken = false;
  if (sys.edition.network) {
    if (file_exists(sys, lock_path(sys, texts::repack_lock_text))) stop_repack_locked(sys);
    if (file_exists(sys, unpack_lock)) stop_unpack_locked(sys);
    // The create is exclusive: a run that created the lock since the test is unpacking.
    lock_taken = create_marker_file(sys, unpack_lock);
    refresh_display_state(sys);
    if (!lock_taken && file_exists(sys, unpack_lock)) stop_unpack_locked(sys);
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
  if (!unpack_in_transaction(sys, kind)) {
    release_lock();
    end_run(sys);
  }
  release_lock();
}

}  // namespace

void unpack_archive(System& sys) {
  Vars& v = sys.v;
  v.unpack_switches_1.clear();
  v.unpack_switches_2.clear();
  v.unpack_switches_3.clear();
  v.unpack_switches_4.clear();
  if (sys.str.equal(v.archiver4_switch_setting, texts::affirmative_word)) {
    sys.str.assign(v.unpack_switches_4, texts::unpack_switch_4);
  }
  if (const ArchiveKind* kind = find_archive_kind(sys)) {
    unpack_kind(sys, *kind);
  } else if (sys.edition.network) {
    // The files were unpacked by another run, which may still be using them.
    forget_unpacked_trees(sys);
  }
  sys.screen.clear_screen();
}

}  // namespace quelm
