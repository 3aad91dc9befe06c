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

// The run log: one line when a run starts and one when it ends, a word and then fields of
// the form name=value; a value with blanks, quotes or nothing in it is quoted.
inline constexpr Fixed log_start{"start"};
inline constexpr Fixed log_end{"end"};
inline constexpr Fixed log_field_mark{"="};
inline constexpr Fixed log_user{"user"};
inline constexpr Fixed log_host{"host"};
inline constexpr Fixed log_work{"work"};
inline constexpr Fixed log_archive{"archive"};
inline constexpr Fixed log_kind{"kind"};
inline constexpr Fixed log_operations{"operations"};
inline constexpr Fixed log_program{"program"};
inline constexpr Fixed log_slot{"slot"};
inline constexpr Fixed log_user_slot{"user_slot"};
/// How the run ended: normal, message (with its number and key, and the reason of a
/// stopped step) or signal (with its number).
inline constexpr Fixed log_ended{"ended"};
inline constexpr Fixed log_ended_normal{"normal"};
inline constexpr Fixed log_ended_message{"message"};
inline constexpr Fixed log_ended_signal{"signal"};
inline constexpr Fixed log_message_number{"message"};
inline constexpr Fixed log_message_key{"key"};
inline constexpr Fixed log_reason{"reason"};
inline constexpr Fixed log_signal_number{"signal"};
/// How long each step took, in milliseconds; a step the run did not reach has no field.
inline constexpr Fixed log_unpack_ms{"unpack_ms"};
inline constexpr Fixed log_program_ms{"program_ms"};
inline constexpr Fixed log_pack_ms{"pack_ms"};
/// The value of a field that names nothing (no kind, no slot taken).
inline constexpr Fixed log_none{"-"};

/// The drive the program leaves to (its root directory) when a run ends.
inline constexpr Fixed leave_drive{"C:"};

}  // namespace quelm::texts
