/*
 * Streams a file's lines to a callback through one reused string, so a view holds only during its
 * call.
 */
#include "host/storage.h"

#include "host/line_reader.h"

namespace quelm {

bool Storage::read_lines(const std::string& path,
                         const std::function<void(std::string_view)>& line) {
  auto file = open_regular(path);
  if (!file) return false;
  LineReader lines(std::move(file), {});
  std::string text;
  while (lines.next(text)) line(text);
  return !lines.failed();
}

}  // namespace quelm
