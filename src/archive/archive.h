#pragma once
// The disk space check, the program run between the command files, the repack dispatcher
// and the repack of each kind.

#include <optional>
#include <string>

#include "host/storage.h"
#include "messages/failure.h"

namespace quelm {

struct System;
struct KindSpec;
struct StepFailure;
enum class Leftovers;

void check_disk_space(System& sys);
void measure_archive_listing(System& sys);
void make_temp_name(System& sys);
/// The judgement of the disk space check for the kind's archive: space_needed (from the
/// listing measured into listing_space_needed, or estimated from the archive's size) and
/// disk_free_bytes; true when the work drive has room (or does not say) or the unpacking would
/// write nothing (unpacking_needless, with `leftovers`), else false with space_needed_text and
/// space_free_text set for the message.
bool room_to_unpack(System& sys, const KindSpec& kind, Leftovers leftovers);
/// listed_file_count and listing_space_needed := the entries that are no directory and the
/// sizes of the files among them, as the archive reader reads the kind's archive.  False, with
/// the entry and the reader's words in `why` when it is given, where the reader cannot read
/// the archive whole: then nothing is measured.
bool read_archive_totals(System& sys, const KindSpec& kind, StepFailure* why = nullptr);
/// Runs the kind's listing command with its output into the file `listing` (a DOS path); the
/// archive as it was before it was listed when the listing ended well and is also the kind's
/// proof listing, else nothing.  `stopped`, when given, gets the reason when the lister could
/// not read the archive (it could not be started, or ended with more than a warning).
std::optional<EntryStat> write_archive_listing(System& sys, const KindSpec& kind,
                                               const std::string& listing,
                                               std::optional<Failure>* stopped = nullptr);
/// listed_file_count and listing_space_needed := the totals of the listing file `listing`,
/// which is deleted then; nothing when it is not a regular file.
void read_archive_listing(System& sys, const std::string& listing);

[[noreturn]] void run_program(System& sys);
[[noreturn]] void run_program_prefixed(System& sys);

[[noreturn]] void dispatch_repack(System& sys);
/// Packs the work directory into the kind's archive and ends the run.
[[noreturn]] void repack_kind(System& sys, const KindSpec& kind);

}  // namespace quelm
