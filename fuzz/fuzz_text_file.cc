// The line reader on arbitrary file contents: every line keeps its limit, reading always
// comes to an end, and a file of ordinary lines reads back exactly (long ones cut).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "services/files.h"

namespace {

constexpr size_t kMaxLine = 126;

/// The lines a file of CR LF lines holds, each cut to its first 126 characters, or false when
/// it holds anything else (a lone CR or LF, a Ctrl-Z).
bool plain_lines(std::string_view data, std::vector<std::string>& lines) {
  while (!data.empty()) {
    const size_t end = data.find("\r\n");
    const std::string_view line = data.substr(0, end);
    if (line.find_first_of("\r\n\x1a") != std::string_view::npos) return false;
    lines.emplace_back(line.substr(0, kMaxLine));
    data.remove_prefix(end == std::string_view::npos ? data.size() : end + 2);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = (quelm::fuzzing::scratch_dir() / "LINES.TXT").string();
  quelm::fuzzing::write_bytes(path, bytes);
  quelm::fuzzing::FuzzHost host;

  quelm::TextFile file;
  FUZZ_CHECK(file.open(*host.sys, path, "r"));
  std::vector<std::string> read;
  size_t total = 0;
  while (!file.end_of_file()) {
    std::string line;
    if (!file.read_line(line)) break;
    FUZZ_CHECK(line.size() <= kMaxLine);
    total += line.size();
    FUZZ_CHECK(total <= size);
    read.push_back(line);
    // Every line read takes at least one byte of the file, so the loop ends.
    FUZZ_CHECK(read.size() <= size);
  }
  std::string after;
  FUZZ_CHECK(!file.read_line(after));
  file.close();
  FUZZ_CHECK(file.end_of_file());
  FUZZ_CHECK(!file.is_open());

  // Nothing behind the first Ctrl-Z is read.
  std::vector<std::string> expected;
  if (plain_lines(bytes.substr(0, bytes.find('\x1a')), expected)) FUZZ_CHECK(read == expected);
  return 0;
}
