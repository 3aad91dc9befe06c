#pragma once
// Compiled terminfo entries made up for the tests, in the two number formats ncurses writes.

#include <cstdint>
#include <string>
#include <vector>

namespace quelm::testing {

/// An entry named `names` with the numbers given (-1: absent) and no booleans or strings.
/// `extended` writes the numbers in 32 bits; an odd `booleans` count shifts the numbers by the
/// padding byte.
inline std::string terminfo_entry(const std::string& names, const std::vector<int>& numbers,
                                  bool extended = false, int booleans = 0) {
  std::string bytes;
  auto put = [&](int64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(extended ? 01036 : 0432, 2);
  put(static_cast<int64_t>(names.size() + 1), 2);
  put(booleans, 2);
  put(static_cast<int64_t>(numbers.size()), 2);
  put(0, 2);  // strings
  put(0, 2);  // string table
  bytes += names;
  bytes += '\0';
  bytes.append(static_cast<size_t>(booleans), '\1');
  if (bytes.size() % 2 != 0) bytes += '\0';
  for (const int number : numbers) put(number, extended ? 4 : 2);
  return bytes;
}

/// The numbers of an entry whose max_colors (the 14th number) is `colours`.
inline std::vector<int> numbers_with_colours(int colours) {
  std::vector<int> numbers(14, -1);
  numbers[0] = 80;  // columns
  numbers[13] = colours;
  return numbers;
}

}  // namespace quelm::testing
