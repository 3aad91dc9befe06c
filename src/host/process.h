#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelm {

/// One outside program to start.  Paths are host paths.
struct ProcessSpec {
  std::vector<std::string> argv;  ///< argv[0] is the host path of the program.
  std::string working_dir;        ///< Host directory the program starts in.
  std::string stdin_path;         ///< Empty: inherit (unless `no_input`).
  /// Standard input reads nothing (the null device): the program gets no question answered
  /// from the terminal, and none can wait on the user.
  bool no_input = false;
  /// It never reads the terminal (an archiver): it runs in the background, so the terminal's
  /// Ctrl-C reaches this program, which passes it on and ends the run; a program that does
  /// read it gets the terminal's foreground, and Ctrl-C ends that program alone.
  bool background = false;
  std::string stdout_path;  ///< Empty: inherit.
  bool stdout_append = false;
};

/// A process that runs on this host, as the kernel tells it.
struct RunningProcess {
  /// When it started, in clock ticks since the boot, as the kernel counts them (no change of
  /// the wall clock moves it); empty where it cannot be read.
  std::string start_ticks;
  /// The same moment on the wall clock, in seconds since 1970; nullopt where unknown.
  std::optional<int64_t> started_utc;
};

/// Starts programs and waits for them, and tells about the processes of this host.
/// Abstract so that tests can record what ran.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  /// Run the program and wait.  Returns its exit code, or nullopt when it could not be started.
  /// A program killed by a signal gives 128 + the signal number.
  virtual std::optional<int> run(const ProcessSpec& spec) = 0;
  /// Ends every process this program started that still runs, detached ones included:
  /// SIGTERM, a short grace, then SIGKILL; each is reaped before this returns.
  virtual void end_descendants() = 0;

  /// This host's name.
  virtual std::string host_name() = 0;
  /// The name of the user this program runs as (its number where the user has no name).
  virtual std::string user_name() = 0;
  /// What tells this boot of the host from every other; empty where it cannot be read.
  virtual std::string boot_id() = 0;
  /// The process with this id; nullopt when none runs.
  virtual std::optional<RunningProcess> find_process(int64_t pid) = 0;
};

}  // namespace quelm
