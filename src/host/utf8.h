#pragma once
// UTF-8 as the archivers and libarchive decode it: strictly, with no overlong forms, no
// surrogates and nothing above U+10FFFF; and a character written in it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelm {

/// The length of the well-formed UTF-8 character at `at` in `s`; 0 where the bytes there are
/// none (a byte of a name stored as it was written, in another character set).
inline size_t utf8_length_at(std::string_view s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > s.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

/// Appends the character `code` (at most U+10FFFF, no surrogate) to `out` in UTF-8.
inline void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | code >> 12);
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | code >> 18);
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

/// True when all of `s` is well-formed UTF-8.
inline bool is_utf8(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    const size_t length = utf8_length_at(s, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace quelm
