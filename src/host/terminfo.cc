/*
 * Finds a terminal type's colour count by probing directories for its compiled entry and decoding
 * one number from it. terminfo_dirs turns environment values into an ordered list,
 * terminfo_colours walks that list, and colours_in_entry checks and decodes the bytes of each file
 * found. Malformed bytes let the search go on, while a valid entry without colours ends it with
 * -1.
 */
#include "host/terminfo.h"

#include <array>
#include <cstdint>
#include <fstream>

namespace quelm {
namespace {

constexpr int kLegacyMagic = 0432;     // numbers of 16 bits
constexpr int kExtendedMagic = 01036;  // numbers of 32 bits
constexpr size_t kHeaderBytes = 12;
constexpr int kMaxColoursIndex = 13;  // the place of max_colors among the numbers
constexpr size_t kLongestEntry = 1 << 16;

constexpr std::array<const char*, 4> kSystemDirs{"/etc/terminfo", "/lib/terminfo",
                                                 "/usr/share/terminfo", "/usr/lib/terminfo"};

// Little-endian, as every compiled entry is stored.
int16_t short_at(std::string_view bytes, size_t at) {
  // Going through uint8_t keeps a byte of 0x80 or more from sign-extending over the other one; FF
  // FF gives -1. The caller checks that both bytes exist.
  return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                    << 8);
}

int32_t long_at(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return static_cast<int32_t>(value);
}

// Reads at most kLongestEntry bytes and drops the rest. A file that opens but yields nothing gives
// an empty string, which colours_in_entry refuses as too short.
std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  bytes.resize(kLongestEntry);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

}  // namespace

std::optional<int> colours_in_entry(std::string_view compiled) {
  if (compiled.size() < kHeaderBytes) return std::nullopt;
  const int magic = short_at(compiled, 0);
  if (magic != kLegacyMagic && magic != kExtendedMagic) return std::nullopt;
  const int names_bytes = short_at(compiled, 2);
  const int booleans = short_at(compiled, 4);
  const int numbers = short_at(compiled, 6);
  // Negative counts must go before the casts to size_t below, which would turn them into huge
  // offsets.
  if (names_bytes < 0 || booleans < 0 || numbers < 0) return std::nullopt;
  if (numbers <= kMaxColoursIndex) return -1;
  size_t at = kHeaderBytes + static_cast<size_t>(names_bytes) + static_cast<size_t>(booleans);
  // With 15 bytes of names and 38 booleans, 12 + 15 + 38 = 65 becomes 66; 16-bit numbers then put
  // the colours at 66 + 26 = 92.
  if (at % 2 != 0) ++at;  // the numbers start on an even byte
  const size_t width = magic == kLegacyMagic ? 2 : 4;
  at += width * kMaxColoursIndex;
  if (at + width > compiled.size()) return std::nullopt;
  const int colours = width == 2 ? short_at(compiled, at) : long_at(compiled, at);
  return colours < 0 ? -1 : colours;
}

std::vector<std::string> terminfo_dirs(const char* terminfo, const char* home,
                                       const char* terminfo_dirs) {
  std::vector<std::string> dirs;
  if (terminfo && *terminfo) dirs.emplace_back(terminfo);
  if (home && *home) dirs.push_back(std::string(home) + "/.terminfo");
  if (terminfo_dirs) {
    std::string_view list = terminfo_dirs;
    for (;;) {
      const size_t colon = list.find(':');
      const std::string_view dir = list.substr(0, colon);
      // "a::b" gives a, the system directories, then b; a set but empty variable gives the system
      // directories here and again below.
      if (dir.empty()) {
        dirs.insert(dirs.end(), kSystemDirs.begin(), kSystemDirs.end());
      } else {
        dirs.emplace_back(dir);
      }
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  dirs.insert(dirs.end(), kSystemDirs.begin(), kSystemDirs.end());
  return dirs;
}

std::optional<int> terminfo_colours(std::string_view term, const std::vector<std::string>& dirs) {
  // A name with a directory mark could reach any file; no entry is named so.
  if (term.empty() || term.find('/') != std::string_view::npos || term == "." || term == "..") {
    return std::nullopt;
  }
  const std::string name(term);
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const auto first = static_cast<uint8_t>(name[0]);
  const std::string letter_dir(1, name[0]);
  // For "xterm" the first letter is 0x78, so x/xterm is tried, then 78/xterm.
  const std::string hex_dir{kHexDigits[first >> 4], kHexDigits[first & 0x0F]};
  for (const std::string& dir : dirs) {
    for (const std::string* sub : {&letter_dir, &hex_dir}) {
      const auto bytes = read_small_file(dir + "/" + *sub + "/" + name);
      if (!bytes) continue;
      // This tests for a value, not its size, so 0 or -1 ends the search too.
      if (const auto colours = colours_in_entry(*bytes)) return colours;
    }
  }
  return std::nullopt;
}

}  // namespace quelm
