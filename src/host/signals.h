#pragma once

namespace quelm {

/// What the signals that end a run (interrupt, terminate, hang-up) have asked for.  Such a
/// signal never ends the program at once: it ends the outside program that runs, every wait
/// for a key or for time ends, and the run goes on to its normal end.  Abstract for tests.
class EndRequests {
 public:
  virtual ~EndRequests() = default;
  /// The number of the first such signal; 0 while none has come.
  virtual int signal_number() const = 0;
  /// From now on such a signal is not passed on to the programs started, so that the repack
  /// runs to its end whatever comes.
  virtual void shield_programs() = 0;
};

}  // namespace quelm
