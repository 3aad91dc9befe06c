#pragma once
// String variables and text expansion.  A string variable holds at most 128 single-byte
// characters (code page 437).  Fixed texts are expanded every time they are used: without the
// escape flag when they are assigned or appended, with it everywhere else.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/environment.h"
#include "texts/fixed.h"

namespace quelm {

inline constexpr size_t kMaxExpansion = 128;
inline constexpr size_t kMaxAssign = 127;
inline constexpr size_t kMaxAppendResult = 128;
inline constexpr size_t kMaxAppendStep = 121;

/// The number at the start of `text` read as to_number reads it, but without expansion and
/// without wrapping: beyond the 64-bit range the value stays at the largest (or smallest) one.
int64_t saturating_number(std::string_view text);

class Strings {
 public:
  explicit Strings(const Environment& environment) : environment_(environment) {}

  /// Expands `%n` (argument n + shift), `%%`, `%NAME%` and, with `escape`, the tilde codes.
  /// The result holds at most 128 characters.
  std::string expand(std::string_view source, bool escape) const;

  /// var := the fixed text expanded without the escape flag, cut at 127.
  void assign(std::string& var, Fixed text) const;
  /// var := a copy of another variable's value, cut at 127.
  void assign(std::string& var, std::string_view value) const;
  /// var := var + the fixed text (expanded without escape), within the append limits.
  void append(std::string& var, Fixed text) const;
  /// var := var + a variable's value, within the append limits.
  void append(std::string& var, std::string_view value) const;

  /// Both operands expanded; a text is never equal to a longer text that begins with it.
  bool equal(std::string_view a, std::string_view b) const;
  /// As equal, with bit 0x20 set in every character first.
  bool equal_ignoring_case(std::string_view a, std::string_view b) const;
  bool contains(std::string_view text, std::string_view pattern) const;
  /// Position of the first occurrence of `pattern` in `text`, from 1; 0 when absent.
  int position(std::string_view pattern, std::string_view text) const;
  /// Characters start .. start+length-1 of the expanded text (the first is 1).
  std::string cut(std::string_view text, int64_t start, int64_t length) const;
  int length(std::string_view text) const;
  /// var := var expanded, letters a-z turned into A-Z.
  void upper_case(std::string& var) const;
  /// var := text without leading and trailing blanks, tabs, carriage returns and line feeds.
  void trim(std::string& var, std::string_view text) const;
  /// Blanks and tabs skipped, one sign, digits with commas between them; 0 for no digits.
  /// Wraps round beyond 64 bits.
  int64_t to_number(std::string_view text) const;
  /// Decimal text; comma groups while the thousands separator is on.
  std::string from_number(int64_t value) const;

  /// The text that the expansion with the escape flag turns into `value` itself: every `~`
  /// and `%` is preceded by a `~`.  A value kept this way is used as it stands.
  std::string literal(std::string_view value) const;

  /// Raises or lowers the argument shift count by one.
  void shift_arguments(int delta) { shift_ += delta; }
  int shift_count() const { return shift_; }

  bool thousands_separator = true;

 private:
  std::string argument(int n) const;
  const Environment& environment_;
  int shift_ = 0;
};

}  // namespace quelm
