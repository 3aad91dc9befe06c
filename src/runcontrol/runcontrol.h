#pragma once
// How a run ends, the network edition's user slots and locks, and unpacking the archive.

#include <optional>
#include <string>

#include "texts/fixed.h"

namespace quelm {

struct System;

/// What an attempt at a lock file came to.
enum class LockTake {
  taken,   ///< This run created it.
  held,    ///< It is there: another run holds it.
  failed,  ///< It could not be created and is not there.
};

/// Network edition: creates the lock file at `path` unless it is there already.
LockTake take_lock(System& sys, const std::string& path);

/// Removes this run's markers (network edition), shows the closing screen, exits with 0.
[[noreturn]] void end_run(System& sys);
void show_closing_screen(System& sys);
[[noreturn]] void leave_and_exit(System& sys);

void take_archive_slot(System& sys);
void take_user_slot(System& sys);
void check_archive_locks(System& sys);
/// What the slot and lock steps would find, looking only: the name of the first in-use or
/// user slot that no marker holds (nullopt when all are taken), and the key of the message
/// for the unpack or repack lock when one is there (the unpack lock first).
std::optional<std::string> free_archive_slot(System& sys);
std::optional<std::string> free_user_slot(System& sys);
std::optional<Fixed> held_archive_lock(System& sys);
/// Single-user edition: keeps every other run off the work directory while this one runs.
void guard_work_dir(System& sys);

void unpack_archive(System& sys);

/// Network edition, for the administrator: lists every marker and lock file of the home
/// directory, one line each, or (`clear_stale`) removes those whose owner on this host is
/// gone and lists what it removed; then ends the program.
[[noreturn]] void show_marker_status(System& sys, bool clear_stale);

}  // namespace quelm
