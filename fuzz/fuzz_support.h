#pragma once
// What the fuzz targets share: a check that stops the fuzzer, a scratch directory for the
// files a target writes, and a System on the fake host with an environment that gives the
// expansion something to chew on.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/fake_host.h"

/// Stops the fuzzer with a report when `condition` does not hold (the input is saved as a crash).
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace quelm::fuzzing {

/// A directory of this process's own, made on first use and removed when the process ends.
const std::filesystem::path& scratch_dir();

/// Writes exactly the bytes given, replacing the file.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

/// The scratch directory as a home directory text (ending with the directory mark).
std::string scratch_home_dir();

/// A fake host whose environment holds a few arguments and variables (long ones, bytes above
/// 127, values that hold `%` and `~`), and a System on it.
struct FuzzHost {
  explicit FuzzHost(const Edition& edition = kNetworkEdition);
  testing::FakeHost fake;
  std::unique_ptr<System> sys;
};

/// True when the text holds a character the expansion would change (`%`, `~`).
bool has_expansion_characters(std::string_view text);

}  // namespace quelm::fuzzing
