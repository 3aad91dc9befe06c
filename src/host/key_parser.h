#pragma once
// Keys told apart in the bytes a terminal or a pipe delivers.  Pure: bytes and the time that
// passed go in, keys come out, so that a lone Esc and a cursor key are told apart in tests
// without a terminal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

/// Tells keys apart in the byte stream of a terminal in raw mode.  An Esc byte is a key of its
/// own only when nothing follows within kEscapeWaitMs; otherwise it starts an escape sequence
/// (a cursor or function key, which gives 0) or an Alt combination (also 0).  Delete gives 8
/// (backspace), line feed 13 (Enter), and a UTF-8 character its code-page-437 code (0 when it
/// has none).
class KeyParser {
 public:
  static constexpr int kEscapeWaitMs = 50;

  /// `bytes` arrived `elapsed_ms` after the previous call (empty `bytes`: only time passed).
  /// Returns the keys completed, in order.
  std::vector<int> feed(std::string_view bytes, int elapsed_ms);
  /// The input ended: what is pending becomes a key.
  std::vector<int> finish();
  /// True while bytes wait for the rest of a sequence (the caller waits at most
  /// kEscapeWaitMs before it reports the time passed).
  bool waiting() const { return !pending_.empty(); }
  void clear() { pending_.clear(); }

 private:
  void take(uint8_t byte, std::vector<int>& keys);
  void flush(std::vector<int>& keys);
  std::string pending_;
};

/// Keys from a pipe or file: one key a byte, line feed and a carriage return followed by a line
/// feed each count once as Enter (13), Delete gives 8.  Returns nothing for a byte that only
/// completes the previous key.
class PlainKeys {
 public:
  std::optional<int> feed(uint8_t byte);

 private:
  bool after_carriage_return_ = false;
};

}  // namespace quelm
