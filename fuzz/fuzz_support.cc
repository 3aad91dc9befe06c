/*
 * Gives the fuzz targets one scratch directory per process and a System on a fake host. The
 * directory is made on the first call that needs its path and is shared by every later input, so
 * files stay until overwritten. FuzzHost is built anew by a target for each input.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace quelm::fuzzing {
namespace {

struct Scratch {
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so this string cannot be const.
    std::string templ = (std::filesystem::temp_directory_path() / "quelm-fuzz-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path = templ;
  }
  ~Scratch() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& scratch_dir() {
  static const Scratch scratch;
  return scratch.path;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string scratch_home_dir() {
  // File names are appended directly to the home directory, hence the closing slash.
  return scratch_dir().string() + "/";
}

FuzzHost::FuzzHost(const Edition& edition) {
  auto& env = fake.environment;
  env.args = {"/usr/local/bin/quelm-net",
              "C:",
              "/work",
              "GAMES/DOOM",
              "ZIP",
              "DOOM",
              std::string(300, 'a'),
              "\xe9t\xe9\xff",
              "100%",
              "~65",
              "%PATH%"};
  env.variables["PATH"] = "/usr/bin:/bin";
  env.variables["HOME"] = "/root";
  env.variables["LONG"] = std::string(200, 'L');
  env.variables["PCT"] = "%PATH%~65%1";
  env.variables["HIGH"] = "\x80\x9f\xb3\xdb\xfe";
  env.variables["EMPTY"] = "";
  sys = fake.make_system(edition);
}

bool has_expansion_characters(std::string_view text) {
  return text.find_first_of("%~") != std::string_view::npos;
}

}  // namespace quelm::fuzzing
