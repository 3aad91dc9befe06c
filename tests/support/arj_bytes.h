#pragma once
// ARJ archives changed byte by byte, for tests of archives that arj itself would not write.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelm::testing {

/// The archive's bytes with the stored name `from` of one of its entries changed to `to`, of
/// the same length, and its header's check sum made anew: "60 EA", the header's size, the
/// header (the name after its first `header[0]` bytes), the header's CRC-32.
inline std::string arj_renamed(std::string arj, const std::string& from, const std::string& to) {
  const auto crc32 = [](std::string_view bytes) {
    uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
      crc ^= static_cast<unsigned char>(c);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  const size_t name = arj.find(from + '\0');
  const size_t start = arj.rfind("\x60\xea", name);
  if (name == std::string::npos || start == std::string::npos || from.size() != to.size()) {
    return {};
  }
  arj.replace(name, to.size(), to);
  const size_t size = static_cast<unsigned char>(arj[start + 2]) |
                      static_cast<size_t>(static_cast<unsigned char>(arj[start + 3])) << 8;
  uint32_t crc = crc32(std::string_view(arj).substr(start + 4, size));
  for (int i = 0; i < 4; ++i, crc >>= 8) arj[start + 4 + size + i] = static_cast<char>(crc & 0xff);
  return arj;
}

}  // namespace quelm::testing
