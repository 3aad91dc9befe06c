// The repack dispatcher and the repack of a kind.  After the program has run, the archive
// operations name the kind (and, for kinds with a method table, the method); the repack checks
// the packing program, takes the repack lock in the network edition, and packs the work
// directory in a transaction (archive/transaction.h) with the method the kind's packing step
// chose.

#include "archive/repack.h"

#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/failure_reason.h"
#include "archive/kinds.h"
#include "archive/transaction.h"
#include "messages/messages.h"
#include "runcontrol/runcontrol.h"
#include "services/display.h"
#include "services/files.h"
#include "services/system.h"
// Up a layer: the packer packs the current directory, which must be the work directory the
// start-up step entered and judged (return_to_work_dir).
#include "startup/startup.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/runcontrol.h"
#include "texts/startup.h"

namespace quelm {
namespace {

std::string joined(System& sys, std::string_view first, Fixed second) {
  std::string text;
  sys.str.assign(text, first);
  sys.str.append(text, second);
  return text;
}

/// The kind's packing step: packs with the method its table chose, or with its one method.
/// Why it stopped, when it did: the files stay and the archive is as it was.
std::optional<StepFailure> pack_with_chosen_method(System& sys, const KindSpec& kind) {
  std::optional<StepFailure> why;
  const PackWith pack = [&](std::string_view method) {
    if (!why) why = pack_in_transaction(sys, kind, method);
  };
  if (!kind.method_groups.empty()) {
    pack_by_groups(sys, kind.method_groups, pack);
  } else if (!kind.methods.empty()) {
    pack_by_tag(sys, kind.methods, pack);
  } else {
    pack({});
  }
  return why;
}

}  // namespace

void pack_by_tag(System& sys, std::span<const texts::PackingMethod> rows, const PackWith& pack) {
  for (const texts::PackingMethod& row : rows) {
    if (!sys.str.equal(sys.v.archive_operations, row.tag)) continue;
    pack(sys.str.expand(row.text, false));
    return;
  }
}

void pack_by_groups(System& sys, std::span<const texts::MethodGroup> groups, const PackWith& pack) {
  for (const texts::MethodGroup& group : groups) {
    const bool marked = sys.str.contains(sys.v.archive_operations, group.marker);
    if (marked == group.when_absent) continue;
    for (const texts::PackingMethod& row : group.rows) {
      if (!sys.str.equal(sys.v.archive_operations, row.tag)) continue;
      pack(sys.str.expand(row.text, false));
      break;
    }
  }
}

void dispatch_repack(System& sys) {
  Vars& v = sys.v;
  // Nothing the run started writes in the work directory any more while it is packed.
  sys.host.processes->end_descendants();
  sys.screen.clear_screen();
  if (sys.edition.network) {
    // The name is forgotten with the marker: its slot may be another run's from now on.
    if (!v.in_use_marker_name.empty()) {
      std::string marker = joined(sys, v.side_file_base, texts::joining_text);
      sys.str.append(marker, v.in_use_marker_name);
      v.in_use_marker_name.clear();
      delete_file(sys, marker);
    }
    if (path_exists(sys, joined(sys, v.side_file_base, texts::in_use_pattern))) end_run(sys);
  }
  // The first kind, in the order of the rows, whose code archive_operations holds.
  for (const KindSpec& kind : kinds()) {
    if (!sys.str.contains(v.archive_operations, kind.code)) continue;
    show_repack_notice(sys);
    repack_kind(sys, kind);
  }
  end_run(sys);
}

void repack_kind(System& sys, const KindSpec& kind) {
  Vars& v = sys.v;
  const std::string packer = archiver_path(sys, kind, kind.packing_program);
  if (!file_exists(sys, packer)) {
    sys.str.assign(v.message_key, kind.packing_missing_key);
    show_message(sys);
    write_failure_line(sys, missing_archiver(sys, kind, FailureStep::packing, packer));
    end_run(sys);
  }

  const std::string lock = joined(sys, v.side_file_base, texts::repack_lock_text);
  bool lock_taken = false;
  if (sys.edition.network) {
    const LockTake take = take_lock(sys, lock);
    // Another run is rebuilding the archive and this one leaves it alone.
    if (take == LockTake::held) end_run(sys);
    lock_taken = take == LockTake::taken;
    // A run that took an in-use slot after the dispatcher looked, and before the lock was
    // there to stop it, is using the unpacked files: the last run to finish packs them.
    if (lock_taken && path_exists(sys, joined(sys, v.side_file_base, texts::in_use_pattern))) {
      delete_file(sys, lock);
      end_run(sys);
    }
  }

  std::optional<StepFailure> why;
  if (return_to_work_dir(sys)) why = pack_with_chosen_method(sys, kind);

  // Only the lock this run created is released; one it could not create is another run's.
  // It goes before the message waits for a key.
  if (lock_taken && file_exists(sys, lock)) delete_file(sys, lock);
  if (why && !end_requested(sys)) {
    report_failure(sys, failure_of(sys, kind, FailureStep::packing, *why));
  }
  end_run(sys);
}

}  // namespace quelm
