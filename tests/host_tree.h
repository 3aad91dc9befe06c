#pragma once
// A host directory tree for the file and program tests: a temporary directory filled from a
// list of entries, and the process's current directory given back at the end (the DOS file
// services move it).

#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "host/ascii.h"
#include "support/e2e.h"

namespace quelm::testing {

/// The path as the program upper-cases its arguments: a-z only.
inline std::string upper(const std::string& s) {
  return ascii_upper_cased(s);
}

class HostTree {
 public:
  /// Entries ending in "/" are directories, the others files holding their own name and a
  /// line end; entries ending in "*" are executable files (without the star).
  explicit HostTree(std::initializer_list<std::string> entries = {}) {
    for (const std::string& entry : entries) add(entry);
  }
  ~HostTree() {
    std::error_code ignored;
    std::filesystem::current_path(saved_cwd_, ignored);
  }
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;

  void add(std::string entry) {
    const bool executable = !entry.empty() && entry.back() == '*';
    if (executable) entry.pop_back();
    const std::filesystem::path path = dir_.path() / entry;
    if (!entry.empty() && entry.back() == '/') {
      std::filesystem::create_directories(path);
      return;
    }
    std::filesystem::create_directories(path.parent_path());
    write_file(path, entry + "\n");
    if (executable) chmod(path.c_str(), 0755);
  }

  /// Root of the tree, as a host path text.
  std::string root() const { return dir_.path().string(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

 private:
  std::filesystem::path saved_cwd_ = std::filesystem::current_path();
  TempDir dir_;
};

}  // namespace quelm::testing
