// The expansion and the string operations on arbitrary texts: every result keeps its limit,
// plain text passes through unchanged, and the operations agree with each other.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>
#include <string>

#include "fuzz_support.h"

namespace {

using quelm::Fixed;
using quelm::kMaxAppendResult;
using quelm::kMaxAppendStep;
using quelm::kMaxAssign;
using quelm::kMaxExpansion;
using quelm::fuzzing::has_expansion_characters;

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only ASCII a to z count; bytes above 127 pass whatever their case in a code page.
bool has_lower_case_letter(const std::string& text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  quelm::fuzzing::FuzzHost host;
  quelm::Strings& str = host.sys->str;
  std::string var;
  str.assign(var, in.ConsumeRandomLengthString(200));
  // Mirrors the net shift of the arguments, to be compared with shift_count() in case 11.
  int shift = 0;

  // var, shift, the arguments and the separator setting carry over between steps, so an operation
  // meets what earlier ones left. Once the input is spent, the provider would only yield operation
  // 0 on an empty text.
  for (int step = 0; step < 16 && in.remaining_bytes() > 0; ++step) {
    const int operation = in.ConsumeIntegralInRange(0, 11);
    const std::string a = in.ConsumeRandomLengthString(300);
    switch (operation) {
      case 0: {
        for (bool escape : {false, true}) {
          const std::string out = str.expand(a, escape);
          FUZZ_CHECK(out.size() <= kMaxExpansion);
          FUZZ_CHECK(out.find('\0') == std::string::npos);
          // Without `%`, `~` and NUL nothing is replaced or dropped, so only the cut at
          // kMaxExpansion may shorten the text.
          if (!has_expansion_characters(a) && a.find('\0') == std::string::npos) {
            FUZZ_CHECK(out == a.substr(0, kMaxExpansion));
          }
        }
        break;
      }
      case 1: {
        str.assign(var, Fixed{a});
        FUZZ_CHECK(var.size() <= kMaxAssign);
        break;
      }
      case 2: {
        str.assign(var, a);
        // Unlike the Fixed form above, a plain string is taken literally, `%` and `~` included, so
        // the exact prefix is known.
        FUZZ_CHECK(var == a.substr(0, kMaxAssign));
        break;
      }
      case 3: {
        const std::string before = var;
        if (in.ConsumeBool()) {
          str.append(var, Fixed{a});
        } else {
          str.append(var, a);
        }
        FUZZ_CHECK(var.size() <= kMaxAppendResult);
        // An append that hits a limit may shorten what it adds, never what var already held.
        FUZZ_CHECK(var.compare(0, before.size(), before) == 0);
        FUZZ_CHECK(var.size() - before.size() <= kMaxAppendStep);
        break;
      }
      case 4: {
        const std::string b = in.ConsumeRandomLengthString(300);
        FUZZ_CHECK(str.equal(a, a));
        FUZZ_CHECK(str.equal(a, b) == str.equal(b, a));
        FUZZ_CHECK(str.equal_ignoring_case(a, b) == str.equal_ignoring_case(b, a));
        if (str.equal(a, b)) FUZZ_CHECK(str.equal_ignoring_case(a, b));
        break;
      }
      case 5: {
        const std::string pattern = in.ConsumeRandomLengthString(40);
        const int at = str.position(pattern, a);
        // Positions count from 1 and 0 means not found. position takes the pattern first, contains
        // takes it second.
        FUZZ_CHECK(str.contains(a, pattern) == (at != 0));
        const int pattern_length = str.length(pattern);
        // An empty expanded pattern has no range to check. Otherwise position, length and cut all
        // work on expanded text, so cutting at the match must give back the expanded pattern.
        if (pattern_length > 0) {
          FUZZ_CHECK(at >= 0 && at <= str.length(a));
          if (at > 0) FUZZ_CHECK(str.cut(a, at, pattern_length) == str.expand(pattern, true));
        }
        break;
      }
      case 6: {
        const int64_t start = in.ConsumeIntegral<int64_t>();
        const int64_t length = in.ConsumeIntegral<int64_t>();
        const std::string out = str.cut(a, start, length);
        FUZZ_CHECK(out.size() <= kMaxExpansion);
        FUZZ_CHECK(length > 0 || out.empty());
        // Tested only for a positive length, as the cast would turn -1 into a huge limit that
        // proves nothing.
        if (length > 0) FUZZ_CHECK(out.size() <= static_cast<uint64_t>(length));
        break;
      }
      case 7: {
        FUZZ_CHECK(str.length(a) >= 0 && static_cast<size_t>(str.length(a)) <= kMaxExpansion);
        break;
      }
      case 8: {
        str.upper_case(var);
        FUZZ_CHECK(var.size() <= kMaxExpansion);
        FUZZ_CHECK(!has_lower_case_letter(var));
        break;
      }
      case 9: {
        str.trim(var, a);
        FUZZ_CHECK(var.size() <= kMaxAssign);
        // Only the front is checked here; blanks at the end would pass.
        FUZZ_CHECK(var.empty() || !blank(var.front()));
        break;
      }
      case 10: {
        (void)str.to_number(a);
        const int64_t value = in.ConsumeIntegral<int64_t>();
        for (bool separator : {false, true}) {
          str.thousands_separator = separator;
          const std::string text = str.from_number(value);
          // The number must survive the round trip with and without separators. The loop ends with
          // the separator on, and later steps keep it so.
          FUZZ_CHECK(str.to_number(text) == value);
          FUZZ_CHECK(separator || text.find(',') == std::string::npos);
        }
        break;
      }
      case 11: {
        const int delta = in.ConsumeBool() ? 1 : -1;
        // Leaves the switch before either count moves, so both stay equal. The bound of 12 reaches
        // past the 11 arguments FuzzHost sets up.
        if (shift + delta < -12 || shift + delta > 12) break;
        shift += delta;
        str.shift_arguments(delta);
        FUZZ_CHECK(str.shift_count() == shift);
        FUZZ_CHECK(str.expand(a, false).size() <= kMaxExpansion);
        break;
      }
      default:
        break;
    }
  }
  return 0;
}
