// The network edition's user slots and locks, and the single-user edition's guard on the work
// directory.  Runs that share the home directory count each
// other through empty marker files there: two in-use markers per archive, up to the user limit
// of user markers per program.  A marker is taken by an existence test followed by an
// exclusive create, so two runs that test the same free slot at the same moment cannot both
// take it: the one whose create fails goes on to the next slot.  A marker name is kept only
// while this run holds the marker it names, so that no end of the run deletes another's.

#include <optional>
#include <string>
#include <utility>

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

/// The two kinds of slot: the archive's in-use markers and the program's user markers.
struct SlotRow {
  int16_t Vars::*slot;
  std::string Vars::*slot_text;
  int16_t Vars::*digits;
  Fixed two_character_pad;
  Fixed one_character_pad;
};
constexpr SlotRow kArchiveSlots{&Vars::archive_slot, &Vars::archive_slot_text,
                                &Vars::archive_slot_digits, texts::archive_slot_pad_2,
                                texts::archive_slot_pad_1};
constexpr SlotRow kUserSlots{&Vars::user_slot, &Vars::user_slot_text, &Vars::user_slot_digits,
                             texts::user_slot_pad_2, texts::user_slot_pad_1};

std::string program_base(System& sys) {
  std::string base;
  sys.str.assign(base, sys.v.home_dir);
  sys.str.append(base, sys.v.program_name);
  return base;
}

/// Goes through the slots 0 to `last_slot` of the row, lowest first, and hands the marker
/// name and path of each one no marker holds to `free`, until it returns true; true then.
template <typename Free>
bool each_free_slot(System& sys, const SlotRow& row, int last_slot, const std::string& base,
                    Free free) {
  Vars& v = sys.v;
  for (int slot = 0; slot <= last_slot; ++slot) {
    v.*row.slot = static_cast<int16_t>(slot);
    v.*row.slot_text = sys.str.from_number(v.*row.slot);
    v.*row.digits = static_cast<int16_t>(sys.str.length(v.*row.slot_text));
    choose_slot_pad(sys, v.*row.digits, row.two_character_pad, row.one_character_pad);
    std::string marker_name;
    sys.str.assign(marker_name, v.slot_pad);
    sys.str.append(marker_name, v.*row.slot_text);
    const std::string path = marker_path(sys, base, marker_name);
    if (file_exists(sys, path)) continue;
    if (free(marker_name, path)) return true;
  }
  return false;
}

/// Takes the first free slot of the row: the marker is created and its name kept in
/// `marker`.  False when every slot is taken.
bool take_slot(System& sys, const SlotRow& row, int last_slot, const std::string& base,
               std::string& marker) {
  return each_free_slot(sys, row, last_slot, base,
                        [&](const std::string& name, const std::string& path) {
                          const Claim claim = claim_free_slot(sys, path);
                          if (claim == Claim::taken) return false;
                          if (claim == Claim::created) marker = name;
                          return true;
                        });
}

/// The name of the first slot no marker holds; nullopt when there is none.
std::optional<std::string> free_slot(System& sys, const SlotRow& row, int last_slot,
                                     const std::string& base) {
  std::optional<std::string> found;
  each_free_slot(sys, row, last_slot, base, [&](const std::string& name, const std::string&) {
    found = name;
    return true;
  });
  return found;
}

}  // namespace

void take_archive_slot(System& sys) {
  Vars& v = sys.v;
  if (take_slot(sys, kArchiveSlots, v.last_archive_slot, v.side_file_base, v.in_use_marker_name)) {
    return;
  }
  sys.str.assign(v.message_key, texts::key_no_archive_slot);
  show_message(sys);
  end_run(sys);
}

void take_user_slot(System& sys) {
  Vars& v = sys.v;
  if (take_slot(sys, kUserSlots, v.last_user_slot, program_base(sys), v.user_marker_name)) return;
  sys.str.assign(v.message_key, texts::key_user_limit);
  show_message(sys);
  end_run(sys);
}

std::optional<std::string> free_archive_slot(System& sys) {
  return free_slot(sys, kArchiveSlots, sys.v.last_archive_slot, sys.v.side_file_base);
}

std::optional<std::string> free_user_slot(System& sys) {
  return free_slot(sys, kUserSlots, sys.v.last_user_slot, program_base(sys));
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
  const std::optional<Fixed> held = held_archive_lock(sys);
  if (!held) return;
  if (sys.str.equal(*held, texts::key_unpack_locked)) stop_unpack_locked(sys);
  stop_repack_locked(sys);
}

std::optional<Fixed> held_archive_lock(System& sys) {
  for (const auto& [lock_text, key] :
       {std::pair{texts::unpack_lock_text, texts::key_unpack_locked},
        std::pair{texts::repack_lock_text, texts::key_repack_locked}}) {
    std::string lock;
    sys.str.assign(lock, sys.v.side_file_base);
    sys.str.append(lock, lock_text);
    if (file_exists(sys, lock)) return key;
  }
  return std::nullopt;
}

}  // namespace quelm
