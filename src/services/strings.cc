#include "services/strings.h"

#include <algorithm>
#include <limits>

#include "host/ascii.h"

namespace quelm {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

void cut_to(std::string& s, size_t limit) {
  if (s.size() > limit) s.resize(limit);
}

/// Blanks and tabs skipped, one sign, digits with commas between them.  Beyond 64 bits the
/// value either wraps round or stays at the end of the range.
int64_t decimal_number(std::string_view t, bool saturate) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  // The magnitude of the smallest value is one more than the largest.
  const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
  uint64_t value = 0;
  bool beyond = false;
  bool after_digit = false;
  for (; i < t.size(); ++i) {
    if (is_digit(t[i])) {
      const auto digit = static_cast<uint64_t>(t[i] - '0');
      beyond = beyond || value > (limit - digit) / 10;
      value = value * 10 + digit;
      after_digit = true;
    } else if (t[i] == ',' && after_digit && i + 1 < t.size() && is_digit(t[i + 1])) {
      continue;
    } else {
      break;
    }
  }
  if (saturate && beyond) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  if (negative) value = ~value + 1;
  return static_cast<int64_t>(value);
}

}  // namespace

std::string Strings::argument(int n) const {
  const auto& args = environment_.arguments();
  if (n < 0 || static_cast<size_t>(n) >= args.size()) return {};
  return args[static_cast<size_t>(n)];
}

std::string Strings::expand(std::string_view source, bool escape) const {
  std::string out;
  // A zero character ends the text, wherever it stands (also right after a tilde or a `%`).
  const size_t n = std::min(source.size(), source.find('\0'));
  // Most texts hold nothing to expand: they are copied in one step.
  const std::string_view plain = source.substr(0, n);
  if (plain.find('%') == std::string_view::npos &&
      (!escape || plain.find('~') == std::string_view::npos)) {
    return std::string(plain.substr(0, kMaxExpansion));
  }
  size_t i = 0;
  auto put = [&out](std::string_view text) {
    out.append(text.substr(0, kMaxExpansion - out.size()));
  };
  while (i < n && out.size() < kMaxExpansion) {
    const char c = source[i];
    if (c == '%') {
      if (i + 1 == n || source[i + 1] == ' ') {
        put("%");
        ++i;
      } else if (is_digit(source[i + 1])) {
        put(argument(source[i + 1] - '0' + shift_));
        i += 2;
      } else if (source[i + 1] == '%') {
        i += 2;
      } else {
        size_t j = i + 1;
        while (j < n && source[j] != '%' && source[j] != '\r') ++j;
        if (j >= n || source[j] == '\r') break;  // an unclosed name ends the expansion
        put(environment_.get(source.substr(i + 1, j - i - 1)).value_or(""));
        i = j + 1;
      }
      continue;
    }
    if (c == '~' && !escape && i + 1 < n) {
      // Without the escape flag a tilde and the character after it are copied as they are, so
      // a `%` behind a tilde starts no reference.
      put(source.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '~' && escape && i + 1 < n) {
      if (is_digit(source[i + 1])) {
        unsigned code = 0;
        size_t j = i + 1;
        while (j < n && is_digit(source[j])) {
          code = (code * 10 + static_cast<unsigned>(source[j] - '0')) & 0xFFFFu;
          ++j;
        }
        const char ch = static_cast<char>(code & 0xFF);
        if (ch == '\0') break;  // a zero character ends the text
        put(std::string_view(&ch, 1));
        i = j;
      } else if (source[i + 1] == '<') {
        // Kept as a pair so that the colour-tag interpreter shows the sign as a character.
        if (out.size() + 2 > kMaxExpansion) break;
        put("~<");
        i += 2;
      } else {
        put(source.substr(i + 1, 1));
        i += 2;
      }
      continue;
    }
    put(source.substr(i, 1));
    ++i;
  }
  return out;
}

std::string Strings::literal(std::string_view value) const {
  std::string out;
  for (char c : value) {
    if (c == '~' || c == '%') out += '~';
    out += c;
  }
  return out;
}

void Strings::assign(std::string& var, Fixed text) const {
  var = expand(text.text, false);
  cut_to(var, kMaxAssign);
}

void Strings::assign(std::string& var, std::string_view value) const {
  var.assign(value.substr(0, std::min(value.size(), kMaxAssign)));
}

void Strings::append(std::string& var, Fixed text) const {
  append(var, expand(text.text, false));
}

void Strings::append(std::string& var, std::string_view value) const {
  std::string step(value.substr(0, std::min(value.size(), kMaxAppendStep)));
  var += step;
  cut_to(var, kMaxAppendResult);
}

bool Strings::equal(std::string_view a, std::string_view b) const {
  return expand(a, true) == expand(b, true);
}

bool Strings::equal_ignoring_case(std::string_view a, std::string_view b) const {
  std::string x = expand(a, true);
  std::string y = expand(b, true);
  for (char& c : x) c = static_cast<char>(c | 0x20);
  for (char& c : y) c = static_cast<char>(c | 0x20);
  return x == y;
}

bool Strings::contains(std::string_view text, std::string_view pattern) const {
  return position(pattern, text) != 0;
}

int Strings::position(std::string_view pattern, std::string_view text) const {
  const std::string t = expand(text, true);
  const std::string p = expand(pattern, true);
  const size_t at = t.find(p);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string Strings::cut(std::string_view text, int64_t start, int64_t length) const {
  const std::string t = expand(text, true);
  // Characters start .. start+length-1; positions before the first character hold nothing.
  if (start < 1) {
    // Counted without sign, so that no start or length can overflow.
    const uint64_t before_first = uint64_t{1} - static_cast<uint64_t>(start);
    if (length <= 0 || static_cast<uint64_t>(length) <= before_first) return {};
    length -= static_cast<int64_t>(before_first);
    start = 1;
  }
  if (length <= 0 || static_cast<size_t>(start) > t.size()) return {};
  return t.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length));
}

int Strings::length(std::string_view text) const {
  return static_cast<int>(expand(text, true).size());
}

void Strings::upper_case(std::string& var) const {
  var = ascii_upper_cased(expand(var, true));
}

void Strings::trim(std::string& var, std::string_view text) const {
  const std::string t = expand(text, true);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0;
  size_t e = t.size();
  while (b < e && blank(t[b])) ++b;
  while (e > b && blank(t[e - 1])) --e;
  var = t.substr(b, std::min(e - b, kMaxAssign));
}

int64_t Strings::to_number(std::string_view text) const {
  return decimal_number(expand(text, true), false);
}

int64_t saturating_number(std::string_view text) {
  return decimal_number(text, true);
}

std::string Strings::from_number(int64_t value) const {
  const bool negative = value < 0;
  uint64_t magnitude = negative ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (thousands_separator) {
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
      digits.insert(static_cast<size_t>(at), ",");
    }
  }
  return negative ? "-" + digits : digits;
}

}  // namespace quelm
