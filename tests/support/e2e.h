#pragma once
// Running the real quelm-net and quelm-su binaries for end-to-end tests.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace quelm::testing {

/// A fresh temporary directory, removed again at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// True when the program is found along PATH.
bool installed(const std::string& program);

/// Runs `command` in `dir` through the shell, its output dropped; true when it ended with 0.
bool run_in(const std::filesystem::path& dir, const std::string& command);

/// An entry of a 7-Zip archive as `7z l -slt` lists it: its solid block (-1 for none) and, on
/// the first entry of a block, the block's packed size (else -1).
struct SevenZipListed {
  std::string path;
  int64_t block = -1;
  int64_t packed_size = -1;
};

/// The entries of the 7-Zip archive in the archive's order, as 7z lists them.
std::vector<SevenZipListed> seven_zip_listing(const std::filesystem::path& archive);

/// `size` bytes that do not compress, the same for the same `seed`.
std::string noise(size_t size, uint32_t seed = 1);

struct RunResult {
  int exit_code = -1;   ///< -1 when the program did not end normally
  bool killed = false;  ///< the kill of RunOptions::kill_after_us came before the end
  std::string output;   ///< standard output (the plain-text screens)
  std::string errors;   ///< standard error
};

struct RunOptions {
  std::string binary;                      ///< QUELM_NET_BINARY or QUELM_SU_BINARY
  std::vector<std::string> args;           ///< arguments 1 and up
  std::filesystem::path cwd;               ///< empty: the test's current directory
  std::map<std::string, std::string> env;  ///< added to (or replacing) the environment
  std::vector<std::string> unset_env;      ///< removed from the environment
  std::string input;                       ///< standard input; its end counts as a key
  int timeout_seconds = 120;
  /// When above 0: the whole process group is killed (SIGKILL) this many microseconds after
  /// the start, as a crash or a power cut would stop it.
  long kill_after_us = 0;
};

/// The argv and environment block for execve, built from the options: the test's own
/// environment with the options' changes.  Keeps the strings the pointers point into.
class ExecArguments {
 public:
  explicit ExecArguments(const RunOptions& options);
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_strings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

/// Runs the program with standard input and output as pipes (no terminal) and waits.
RunResult run_binary(const RunOptions& options);

/// The screens in `output`: each is 25 lines; returns them split, in order.
std::vector<std::vector<std::string>> split_screens(const std::string& output);

/// Waits until no run holds the single-user lock on the work directory `dir` (a killed run's
/// guardian keeps it until that run's programs are gone), at most `seconds`; false when it is
/// still held then.
bool wait_until_unlocked(const std::filesystem::path& dir, int seconds = 30);

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

/// Links each of the named programs of /usr/bin that is installed into `dir`, so that a
/// settings file can name `dir` as every kind's archiver directory.
void link_archivers(const std::filesystem::path& dir, std::initializer_list<const char*> names);

/// The settings file of a whole run: no opening or closing screen, `archivers` (ending in /) as
/// every kind's archiver directory, `archive_lines` added to that section, then `rest`.
std::string whole_run_settings(const std::string& archivers, const std::string& archive_lines,
                               const std::string& rest = "");

}  // namespace quelm::testing
