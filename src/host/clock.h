#pragma once

#include <cstdint>

namespace quelm {

struct TimeOfDay {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
};

/// The time of day and the BIOS clock ticks (18.2 a second).  Abstract for a fake clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay time_of_day() = 0;
  /// Wait `n` clock ticks, also across midnight.
  virtual void wait_ticks(int n) = 0;
};

}  // namespace quelm
