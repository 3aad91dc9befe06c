// The network edition's user slots and locks, and the single-user edition's guard on the work
// directory.  Runs that share the home directory count each
// other through empty marker files there: two in-use markers per archive, up to the user limit
// of user markers per program.  A marker is taken by an existence test followed by an
// exclusive create, so two runs that test the same free slot at the same moment cannot both
// take it: the one whose create fails goes on to the next slot.  A marker name is kept only
// while this run holds the marker it names, so that no end of the run deletes another's.

#include <string>

#include "messages/messages.h"
#include "runcontrol/runcontrol.h"
#include "services/display.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/messages.h"
#include "texts/runcontrol.h"

namespace quelm {
namespace {

/// slot_pad := the pad that makes a slot number of `digits` digits three characters long.
void choose_slot_pad(System& sys, int16_t digits, Fixed two_character_pad,
                     Fixed one_character_pad) {
  if (digits == 1) {
    sys.str.assign(sys.v.slot_pad, two_character_pad);
  } else if (digits == 2) {
    sys.str.assign(sys.v.slot_pad, one_character_pad);
  } else {
    sys.v.slot_pad.clear();
  }
}

/// `base` + joining text + `marker_name`.
std::string marker_path(System& sys, const std::string& base, const std::string& marker_name) {
  std::string path;
  sys.str.assign(path, base);
  sys.str.append(path, texts::joining_text);
  sys.str.append(path, marker_name);
  return path;
}

enum class Claim { created, taken, not_created };

/// Creates the marker of a slot that the existence test found free.  `taken` when another run
/// created that name first: the slot is taken after all.  A create that fails while the name
/// is still free is not looked at: the run goes on without a marker, and holds none.
Claim claim_free_slot(System& sys, const std::string& path) {
  const bool created = create_marker_file(sys, path);
  refresh_display_state(sys);
  if (created) return Claim::created;
  return path_exists(sys, path) ? Claim::taken : Claim::not_created;
}

}  // namespace

void take_archive_slot(System& sys) {
  Vars& v = sys.v;
  const int last_slot = v.last_archive_slot;
  for (int slot = 0; slot <= last_slot; ++slot) {
    v.archive_slot = static_cast<int16_t>(slot);
    v.archive_slot_text = sys.str.from_number(v.archive_slot);
    v.archive_slot_digits = static_cast<int16_t>(sys.str.length(v.archive_slot_text));
    choose_slot_pad(sys, v.archive_slot_digits, texts::archive_slot_pad_2,
                    texts::archive_slot_pad_1);
    std::string marker_name;
    sys.str.assign(marker_name, v.slot_pad);
    sys.str.append(marker_name, v.archive_slot_text);
    const std::string path = marker_path(sys, v.side_file_base, marker_name);
    if (file_exists(sys, path)) continue;
    const Claim claim = claim_free_slot(sys, path);
    if (claim == Claim::taken) continue;
    if (claim == Claim::created) v.in_use_marker_name = marker_name;
    return;
  }
  sys.str.assign(v.message_key, texts::key_no_archive_slot);
  show_message(sys);
  end_run(sys);
}

void take_user_slot(System& sys) {
  Vars& v = sys.v;
  const int last_slot = v.last_user_slot;
  std::string program_base;
  sys.str.assign(program_base, v.home_dir);
  sys.str.append(program_base, v.program_name);
  for (int slot = 0; slot <= last_slot; ++slot) {
    v.user_slot = static_cast<int16_t>(slot);
    v.user_slot_text = sys.str.from_number(v.user_slot);
    v.user_slot_digits = static_cast<int16_t>(sys.str.length(v.user_slot_text));
    choose_slot_pad(sys, v.user_slot_digits, texts::user_slot_pad_2, texts::user_slot_pad_1);
    std::string marker_name;
    sys.str.assign(marker_name, v.slot_pad);
    sys.str.append(marker_name, v.user_slot_text);
    const std::string path = marker_path(sys, program_base, marker_name);
    if (file_exists(sys, path)) continue;
    const Claim claim = claim_free_slot(sys, path);
    if (claim == Claim::taken) continue;
    if (claim == Claim::created) v.user_marker_name = marker_name;
    return;
  }
  sys.str.assign(v.message_key, texts::key_user_limit);
  show_message(sys);
  end_run(sys);
}

// Single-user runs take no markers; two of them on one work directory would unpack and pack
// over each other.  The lock is the kernel's, so a run that dies leaves nothing behind.
void guard_work_dir(System& sys) {
  if (lock_directory(sys, sys.v.work_path)) return;
  sys.str.assign(sys.v.message_key, texts::key_work_dir_in_use);
  show_message(sys);
  end_run(sys);
}

void check_archive_locks(System& sys) {
  std::string lock;
  sys.str.assign(lock, sys.v.side_file_base);
  sys.str.append(lock, texts::unpack_lock_text);
  if (file_exists(sys, lock)) stop_unpack_locked(sys);
  sys.str.assign(lock, sys.v.side_file_base);
  sys.str.append(lock, texts::repack_lock_text);
  if (file_exists(sys, lock)) stop_repack_locked(sys);
}

}  // namespace quelm
