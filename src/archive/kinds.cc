#include "archive/kinds.h"

#include "services/display.h"
#include "services/files.h"
#include "services/system.h"
#include "texts/archive.h"
#include "texts/messages.h"
#include "texts/startup.h"

namespace quelm {

const std::array<ArchiveKind, 4>& archive_kinds() {
  static const std::array<ArchiveKind, 4> kinds{{
      {1, texts::kind_code_1, texts::suffix_1, &Vars::archiver_dir_1, texts::archiver_program_1,
       texts::key_arj_missing, texts::listing_command_1},
      {2, texts::kind_code_2, texts::suffix_2, &Vars::archiver_dir_2, texts::archiver_program_2,
       texts::key_7z_missing, texts::listing_command_2},
      {3, texts::kind_code_3, texts::suffix_3, &Vars::archiver_dir_3, texts::archiver_program_3,
       texts::key_tar_missing, texts::listing_command_3},
      {4, texts::kind_code_4, texts::suffix_4, &Vars::archiver_dir_4, texts::archiver_program_4,
       texts::key_unzip_missing, texts::listing_command_4},
  }};
  return kinds;
}

std::string archive_file(System& sys, const ArchiveKind& kind) {
  std::string name;
  sys.str.assign(name, sys.v.archive_base);
  sys.str.append(name, kind.suffix);
  return name;
}

std::string archiver_path(System& sys, const ArchiveKind& kind, Fixed program) {
  std::string path;
  sys.str.assign(path, sys.v.*kind.archiver_dir);
  sys.str.append(path, program);
  return path;
}

std::optional<std::string> startable_program(System& sys, const std::string& path) {
  auto host = sys.files.resolve(sys.str.expand(path, true));
  if (!host || !sys.files.host_is_executable(*host)) return std::nullopt;
  return host;
}

std::optional<int> run_archiver(System& sys, const ArchiveKind& kind, std::vector<std::string> argv,
                                const std::string& working_dir, const std::string& output) {
  if (argv.empty()) return std::nullopt;
  const auto program = startable_program(sys, sys.v.*kind.archiver_dir + argv[0]);
  if (!program) return std::nullopt;
  argv[0] = *program;
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.working_dir = working_dir;
  spec.stdout_path = output;
  sys.screen.present();
  const std::optional<int> code = sys.host.processes->run(spec);
  refresh_display_state(sys);
  sys.v.errorlevel = static_cast<int16_t>(code.value_or(0));
  return code;
}

const ArchiveKind* find_archive_kind(System& sys) {
  // Only a regular file is an archive: an archiver waits for ever on a FIFO and reads a
  // device without end.
  for (const ArchiveKind& kind : archive_kinds()) {
    if (regular_file_exists(sys, archive_file(sys, kind))) return &kind;
  }
  return nullptr;
}

}  // namespace quelm
