// The repack dispatcher and the four repack procedures.  After the program has run, the
// archive operations name the kind (and, for kinds 1 and 4, the method); the repack frame
// checks the packing program, takes the repack lock in the network edition, and packs the
// work directory in a transaction (archive/transaction.h) with the method the kind's packing
// step chose.

#include "archive/repack.h"

#include <functional>
#include <string>

#include "archive/archive.h"
#include "archive/kinds.h"
#include "archive/transaction.h"
#include "messages/messages.h"
#include "runcontrol/runcontrol.h"
#include "services/display.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/runcontrol.h"
#include "texts/startup.h"

namespace quelm {
namespace {

/// What the frame needs of a kind.
struct RepackInputs {
  std::string Vars::*archiver_dir;
  Fixed packing_program;
  Fixed missing_key;
  std::function<void(System&)> packing_step;
};

std::string joined(System& sys, std::string_view first, Fixed second) {
  std::string text;
  sys.str.assign(text, first);
  sys.str.append(text, second);
  return text;
}

/// Packs with `method` in the transaction of the kind numbered `number`.
void pack_kind(System& sys, int number, std::string_view method) {
  pack_in_transaction(sys, archive_kinds()[static_cast<size_t>(number - 1)], method);
}

/// The steps every repack procedure shares, around the kind's packing step.
[[noreturn]] void run_repack_frame(System& sys, const RepackInputs& kind) {
  Vars& v = sys.v;
  const std::string& dir = v.*kind.archiver_dir;
  if (!file_exists(sys, joined(sys, dir, kind.packing_program))) {
    sys.str.assign(v.message_key, kind.missing_key);
    show_message(sys);
    end_run(sys);
  }

  const bool locking = sys.str.equal(v.edition_label, texts::lock_edition_text);
  const std::string lock = joined(sys, v.side_file_base, texts::repack_lock_text);
  bool lock_taken = false;
  if (locking) {
    if (file_exists(sys, lock)) end_run(sys);
    // The create is exclusive: when another run created the lock since the test, that run
    // is rebuilding the archive and this one leaves it alone.
    lock_taken = create_marker_file(sys, lock);
    refresh_display_state(sys);
    if (!lock_taken && file_exists(sys, lock)) end_run(sys);
    // A run that took an in-use slot after the dispatcher looked, and before the lock was
    // there to stop it, is using the unpacked files: the last run to finish packs them.
    if (lock_taken && path_exists(sys, joined(sys, v.side_file_base, texts::in_use_pattern))) {
      delete_file(sys, lock);
      end_run(sys);
    }
  }

  select_drive(sys, sys.str.cut(v.work_drive, 1, 1));
  change_directory(sys, v.work_dir);

  kind.packing_step(sys);

  // Only the lock this run created is released; one it could not create is another run's.
  if (locking && lock_taken && file_exists(sys, lock)) delete_file(sys, lock);
  end_run(sys);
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
  if (sys.str.contains(v.archive_operations, texts::kind_code_1)) {
    show_repack_notice(sys);
    repack_kind_1(sys);
  }
  if (sys.str.contains(v.archive_operations, texts::kind_code_2)) {
    show_repack_notice(sys);
    repack_kind_2(sys);
  }
  if (sys.str.contains(v.archive_operations, texts::kind_code_3)) {
    show_repack_notice(sys);
    repack_kind_3(sys);
  }
  if (sys.str.contains(v.archive_operations, texts::kind_code_4)) {
    show_repack_notice(sys);
    repack_kind_4(sys);
  }
  end_run(sys);
}

void repack_kind_1(System& sys) {
  run_repack_frame(sys, {&Vars::archiver_dir_1, texts::archiver_program_1, texts::key_arj_missing,
                         [](System& s) {
                           pack_by_tag(s, texts::kind_1_methods,
                                       [&s](std::string_view method) { pack_kind(s, 1, method); });
                         }});
}

void repack_kind_2(System& sys) {
  run_repack_frame(sys, {&Vars::archiver_dir_2, texts::archiver_program_2, texts::key_7z_missing,
                         [](System& s) { pack_kind(s, 2, {}); }});
}

void repack_kind_3(System& sys) {
  run_repack_frame(sys, {&Vars::archiver_dir_3, texts::archiver_program_3, texts::key_tar_missing,
                         [](System& s) { pack_kind(s, 3, {}); }});
}

void repack_kind_4(System& sys) {
  run_repack_frame(
      sys, {&Vars::archiver_dir_4, texts::packing_program_4, texts::key_zip_missing, [](System& s) {
              pack_by_groups(s, texts::kind_4_method_groups,
                             [&s](std::string_view method) { pack_kind(s, 4, method); });
            }});
}

}  // namespace quelm
