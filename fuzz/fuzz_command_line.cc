// Reading and checking the command line on arbitrary arguments (any number, any bytes, `%`
// and `~` sequences): it either ends the program through its message and help screens or
// leaves every argument variable within its limits, the shift count back at 0 and the
// fifth argument's split consistent.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "services/exit.h"
#include "startup/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input holds the arguments one after the other, each ended by a zero byte.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"/usr/local/bin/quelm-net"};
  for (size_t at = 0; at < bytes.size() && args.size() < 20;) {
    const size_t end = std::min(bytes.find('\0', at), bytes.size());
    args.emplace_back(bytes.substr(at, end - at));
    at = end + 1;
  }

  const bool network = args.size() % 2 == 0;
  quelm::fuzzing::FuzzHost host(network ? quelm::kNetworkEdition : quelm::kSingleUserEdition);
  host.fake.environment.args = args;
  quelm::System& sys = *host.sys;
  quelm::Vars& v = sys.v;
  v.home_dir = quelm::fuzzing::scratch_home_dir();

  bool ended = quelm::testing::ends_program([&] { quelm::read_command_line(sys); });
  FUZZ_CHECK(sys.str.shift_count() == 0);
  for (const std::string* text :
       {&v.own_name, &v.work_drive, &v.work_dir, &v.archive_base, &v.archive_operations,
        &v.program_name, &v.program_dir, &v.program_arg_1, &v.program_arg_5, &v.program_arg_8,
        &v.side_file_base, &v.message_key}) {
    FUZZ_CHECK(text->size() <= quelm::kMaxExpansion);
  }
  if (ended) return 0;

  FUZZ_CHECK(v.program_has_dir == 0 || v.program_has_dir == 1);
  if (v.program_has_dir == 0) FUZZ_CHECK(v.program_dir.empty());
  FUZZ_CHECK(v.side_file_base.compare(0, v.home_dir.size(), v.home_dir) == 0);

  // The checks look at the host tree only to read it.
  ended = quelm::testing::ends_program([&] { quelm::check_arguments(sys); });
  FUZZ_CHECK(v.work_path.size() <= quelm::kMaxExpansion);
  return 0;
}
