#pragma once
// What the user is told when a transaction or the disk space check's listing stops a run: the
// step's reason in words (what failed, the file or the archiver and how it ended, where the
// archive and the files are now, what the administrator does).

#include <optional>
#include <string>

#include "archive/transaction.h"
#include "messages/failure.h"

namespace quelm {

struct System;
struct KindSpec;

/// The reason the run-stopped message gives for a transaction of `kind` that stopped at `why`
/// while `step` (unpacking or packing) went on.
Failure failure_of(System& sys, const KindSpec& kind, FailureStep step, const StepFailure& why);

/// The reason for the disk space check's listing of the archive: `program` (as looked for in
/// the kind's archiver directory) ended with `exit_code`, or could not be started.
Failure measuring_failure(System& sys, const KindSpec& kind, const std::string& program,
                          std::optional<int> exit_code);

/// The reason for a run that stops before `step` (unpacking or packing) because the kind's
/// archiver `program` (as looked for in its archiver directory) is not there.
Failure missing_archiver(System& sys, const KindSpec& kind, FailureStep step,
                         const std::string& program);

/// The reason for the disk space check's read of the archive through the archive reader, which
/// stopped at `why` (the entry, or the archive, and the reader's words).
Failure reading_failure(System& sys, const KindSpec& kind, const StepFailure& why);

/// The archive's name as the user typed it, with the kind's suffix, without its directories.
std::string archive_as_typed(System& sys, const KindSpec& kind);

}  // namespace quelm
