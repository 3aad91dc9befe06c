#pragma once
// Fixed texts of run control: marker names, locks and the end of a run.

#include "services/strings.h"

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
/// The edition whose label equals this text takes the repack lock.
inline constexpr Fixed lock_edition_text{"Network/Multitasker"};
/// The drive the program leaves to (its root directory) when a run ends.
inline constexpr Fixed leave_drive{"C:"};

}  // namespace quelm::texts
