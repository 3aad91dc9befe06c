#pragma once
// Fixed texts of run control: marker names, locks and the end of a run.

#include "texts/fixed.h"

namespace quelm::texts {

inline constexpr Fixed joining_text{"."};
inline constexpr Fixed archive_slot_pad_2{"00"};
inline constexpr Fixed archive_slot_pad_1{"0"};
inline constexpr Fixed user_slot_pad_2{"u0"};
inline constexpr Fixed user_slot_pad_1{"u"};
/// Matches the in-use marker of every run of an archive.
inline constexpr Fixed in_use_pattern{".00?"};
inline constexpr Fixed unpack_lock_text{".unp"};
inline constexpr Fixed repack_lock_text{".rep"};
/// The administrator's switches of the network edition, given alone: list the marker and
/// lock files of the home directory, or remove those that a run on this host left behind.
inline constexpr Fixed status_switch{"--status"};
inline constexpr Fixed clear_stale_switch{"--clear-stale"};
/// The status view's words: what a file is, and whether its owner still runs.
inline constexpr Fixed status_in_use{"in-use"};
inline constexpr Fixed status_user{"user"};
inline constexpr Fixed status_unpack_lock{"unpack"};
inline constexpr Fixed status_repack_lock{"repack"};
inline constexpr Fixed status_running{"running"};
inline constexpr Fixed status_stale{"stale"};
inline constexpr Fixed status_unknown{"unknown"};
inline constexpr Fixed status_none{"-"};

/// The drive the program leaves to (its root directory) when a run ends.
inline constexpr Fixed leave_drive{"C:"};

}  // namespace quelm::texts
