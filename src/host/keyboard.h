#pragma once

namespace quelm {

/// Key input.  Abstract so that tests can script keys.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  /// Empty the keyboard buffer, then wait for one key without echo and return its character
  /// code (27 for Esc; a cursor or function key gives 0).  The end of input counts as a key.
  virtual int read_key() = 0;
};

}  // namespace quelm
