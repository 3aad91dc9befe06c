#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quelm {

/// One outside program to start.  Paths are host paths.
struct ProcessSpec {
  std::vector<std::string> argv;  ///< argv[0] is the host path of the program.
  std::string working_dir;        ///< Host directory the program starts in.
  std::string stdin_path;         ///< Empty: inherit.
  std::string stdout_path;        ///< Empty: inherit.
  bool stdout_append = false;
};

/// Starts programs and waits for them.  Abstract so that tests can record what ran.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  /// Run the program and wait.  Returns its exit code, or nullopt when it could not be started.
  /// A program killed by a signal gives 128 + the signal number.
  virtual std::optional<int> run(const ProcessSpec& spec) = 0;
};

}  // namespace quelm
