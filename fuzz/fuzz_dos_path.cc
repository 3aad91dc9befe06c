// The DOS-name pieces of the file resolver on arbitrary names (archive names, work
// directories and program names reach it from the command line): a path splits into
// non-empty components without marks, a name without wildcards matches itself in any case,
// and a chosen directory entry is always one of the entries and names what was wanted.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/dos_files.h"

namespace {

std::string flip_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string path = in.ConsumeRandomLengthString(200);

  const quelm::DosPath split = quelm::split_dos_path(path);
  FUZZ_CHECK(split.drive == 0 || (split.drive >= 'A' && split.drive <= 'Z'));
  size_t characters = 0;
  for (const std::string& component : split.components) {
    FUZZ_CHECK(!component.empty());
    FUZZ_CHECK(component.find_first_of("/\\") == std::string::npos);
    characters += component.size();
  }
  FUZZ_CHECK(characters <= path.size());

  const std::string pattern = in.ConsumeRandomLengthString(40);
  const std::string name = in.ConsumeRandomLengthString(40);
  const bool matches = quelm::wildcard_match(pattern, name);
  FUZZ_CHECK(matches == quelm::wildcard_match(pattern, flip_case(name)));
  FUZZ_CHECK(quelm::wildcard_match("*", name));
  if (!quelm::has_wildcards(name)) {
    FUZZ_CHECK(quelm::wildcard_match(name, name));
    FUZZ_CHECK(quelm::wildcard_match(flip_case(name), name));
  }

  std::vector<std::string> entries;
  while (in.remaining_bytes() > 0 && entries.size() < 8) {
    entries.push_back(in.ConsumeRandomLengthString(20));
  }
  const auto chosen = quelm::match_component(name, entries);
  if (chosen) {
    FUZZ_CHECK(quelm::same_name_ignoring_case(*chosen, name));
    bool listed = false;
    for (const std::string& entry : entries) listed = listed || entry == *chosen;
    FUZZ_CHECK(listed);
  }
  entries.push_back(flip_case(name));
  FUZZ_CHECK(quelm::match_component(name, entries).has_value());
  return 0;
}
