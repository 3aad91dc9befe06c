#pragma once
// Why a run stopped: the reason a failing step hands up to the one that tells the user.  A leaf
// header: the archive code fills a Failure where it stops, the messages report it.

#include <string>

namespace quelm {

/// The families of causes that end a run, each with the exit code a script sees when the
/// settings ask for distinct codes (otherwise every run ends with 0).
enum class ExitFamily : int {
  none = 0,             ///< the run went through
  missing_program = 1,  ///< the shell, an archiver or the home directory is not usable
  usage = 2,            ///< an argument is missing, names no kind, or a name leaves its place
  work_dir = 3,         ///< the work directory does not exist or is refused for what it is
  busy = 4,             ///< another run holds the archive, its slots or the work directory
  disk_space = 5,       ///< not enough free space to unpack
  unpacking = 6,        ///< unpacking the archive stopped
  no_program_file = 7,  ///< the archive holds no program of the name given
  packing = 8,          ///< packing the work directory stopped
};

/// The step of the run that stopped.
enum class FailureStep {
  measuring,  ///< listing the archive for the disk space check
  unpacking,  ///< unpacking the archive into the work directory
  packing,    ///< packing the work directory into the archive
};

/// What a step that ends the run says about it; every text is plain (shown as it stands).
struct Failure {
  FailureStep step = FailureStep::unpacking;
  /// The archive or file the step worked on, as the user knows it ("GAME.zip").
  std::string file;
  /// What failed: the archiver and its exit code, or the system's error text and the file.
  std::string detail;
  /// Where the files and the archive are now ("The archive is as it was; nothing was moved.").
  std::string state;
  /// What the administrator does about it.
  std::string advice;
};

/// The family a stopped step belongs to.
constexpr ExitFamily family_of(FailureStep step) {
  return step == FailureStep::packing ? ExitFamily::packing : ExitFamily::unpacking;
}

}  // namespace quelm
