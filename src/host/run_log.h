#pragma once

#include <string_view>

namespace quelm {

/// The system log that the administrator reads: one line for each start and each end of a
/// run.  Abstract so that tests can read what a run wrote.
class RunLog {
 public:
  virtual ~RunLog() = default;
  /// Writes one line; a log that cannot be reached loses it without a word.
  virtual void write(std::string_view line) = 0;
};

}  // namespace quelm
