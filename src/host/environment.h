#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

/// The environment block and the command line.
class Environment {
 public:
  virtual ~Environment() = default;
  /// Value of the variable whose name matches `name` without regard to case (an exact match
  /// wins over a case-insensitive one); nullopt when not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  /// argv as the host passed it; argument 0 is the program's own full path.
  virtual const std::vector<std::string>& arguments() const = 0;
};

}  // namespace quelm
