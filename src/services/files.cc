#include "services/files.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "host/line_reader.h"
#include "services/command_text.h"
#include "services/display.h"
#include "services/system.h"
#include "texts/services.h"

namespace quelm {
namespace {

constexpr size_t kMaxLine = 126;

std::string expanded(System& sys, std::string_view text) {
  return sys.str.expand(text, true);
}

/// Writes a fixed text, the tail and the line end the way an outside program writes them.
void write_line(System& sys, Fixed text, std::string_view tail = {}) {
  std::string line = sys.str.expand(text, false);
  line += tail;
  line += sys.str.expand(texts::program_line_end, false);
  sys.host.terminal->write_text(line);
}

bool has_directory_part(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos ||
         (name.size() >= 2 && name[1] == ':');
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         same_name_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

std::optional<std::string> search_path(System& sys) {
  return sys.host.environment->get(sys.str.expand(texts::search_path_variable, false));
}

/// The directories of the search path, in order; an empty entry names the current directory,
/// which the searches have looked in already.
std::vector<std::string> search_path_dirs(std::string_view path, std::string_view separator) {
  std::vector<std::string> dirs;
  while (true) {
    const size_t end = path.find(separator);
    if (end != 0 && !path.empty()) dirs.emplace_back(path.substr(0, end));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + separator.size());
  }
  return dirs;
}

struct FoundProgram {
  std::string host_path;
  bool script = false;
};

/// The program `base` names, tried with each program extension in turn.  A native program
/// must be executable; a script (".sh") need only exist.
std::optional<FoundProgram> find_program_file(System& sys, const std::string& base) {
  const std::string script_suffix = sys.str.expand(texts::script_extension, false);
  for (const Fixed& extension : texts::program_extensions) {
    const auto host = sys.files.resolve(base + sys.str.expand(extension, false));
    if (!host) continue;
    const bool script = ends_with_ignoring_case(*host, script_suffix);
    if (script ? sys.files.host_is_file(*host) : sys.files.host_is_executable(*host)) {
      return FoundProgram{*host, script};
    }
  }
  return std::nullopt;
}

/// The given path, or the current directory and then the search path.
std::optional<FoundProgram> search_program(System& sys, const std::string& name) {
  if (has_directory_part(name)) return find_program_file(sys, name);
  if (auto found = find_program_file(sys, name)) return found;
  const auto path = search_path(sys);
  if (!path) {
    write_line(sys, texts::path_not_found);
    return std::nullopt;
  }
  const std::string separator = sys.str.expand(texts::search_path_separator, false);
  for (const std::string& dir : search_path_dirs(*path, separator)) {
    if (auto found = find_program_file(sys, dir + "/" + name)) return found;
  }
  return std::nullopt;
}

std::string interpreter(System& sys) {
  const auto named = sys.host.environment->get(sys.str.expand(texts::interpreter_variable, false));
  if (named && !named->empty()) return *named;
  return sys.str.expand(texts::default_interpreter, false);
}

/// The host file that a redirection names, or nothing (after its message) when the file cannot
/// be attached; the program then runs without that redirection.
std::optional<std::string> redirect_target(System& sys, const std::string& name, bool output,
                                           bool append) {
  if (is_null_device_name(name)) return sys.str.expand(texts::null_device_path, false);
  const auto host = name.empty() ? std::nullopt : sys.files.resolve(name, output);
  RedirectCheck check = RedirectCheck::cannot_open;
  if (host) check = sys.files.check_redirect(*host, output, append);
  switch (check) {
    case RedirectCheck::ok:
      return host;
    case RedirectCheck::dup_failed:
      write_line(sys, texts::redirect_dup_failed);
      break;
    case RedirectCheck::call_failed:
      write_line(sys, texts::redirect_call_failed);
      break;
    case RedirectCheck::cannot_open:
      write_line(sys, texts::redirect_failed);
      break;
  }
  return std::nullopt;
}

/// The text with every word after the first in the host's spelling.
std::string respell_arguments(System& sys, std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
  return std::string(text.substr(0, i)) +
         respell_words(text.substr(i),
                       [&sys](std::string_view word) { return sys.files.host_spelling(word); });
}

/// Running a command: errorlevel 0, expansion, redirection, then the interpreter (always, or
/// for its own commands) or the program found by the search.
void run_command(System& sys, std::string_view command_text, bool always_interpreter) {
  sys.v.errorlevel = 0;
  const std::string text = expanded(sys, command_text);
  const Redirection redirection = parse_redirection(text);

  ProcessSpec spec;
  spec.working_dir = sys.files.current_host_dir();
  if (redirection.has_input) {
    spec.stdin_path = redirect_target(sys, redirection.input, false, false).value_or("");
  }
  if (redirection.has_output) {
    spec.stdout_path =
        redirect_target(sys, redirection.output, true, redirection.append).value_or("");
    spec.stdout_append = redirection.append;
  }

  const std::vector<std::string> words = split_words(redirection.command);
  // A program file in the current directory wins over the interpreter's own command of the
  // same name ("TYPE" with a TYPE.sh there): the program asked for is started, and its
  // arguments never reach the interpreter, where shell characters in them would run commands.
  const bool own_command =
      !words.empty() && is_interpreter_command(words[0]) && !find_program_file(sys, words[0]);
  if (always_interpreter || own_command) {
    spec.argv = {interpreter(sys), sys.str.expand(texts::interpreter_switch, false),
                 respell_arguments(sys, redirection.command)};
  } else {
    const auto found = words.empty() ? std::nullopt : search_program(sys, words[0]);
    if (!found) {
      write_line(sys, texts::unable_to_run, text);
      return;
    }
    if (found->script) spec.argv.push_back(interpreter(sys));
    spec.argv.push_back(found->host_path);
    for (size_t i = 1; i < words.size(); ++i) {
      spec.argv.push_back(sys.files.host_spelling(words[i]));
    }
  }

  sys.screen.present();
  const std::optional<int> exit_code = sys.host.processes->run(spec);
  if (exit_code) {
    sys.v.errorlevel = static_cast<int16_t>(*exit_code);
  } else {
    write_line(sys, texts::unable_to_run, text);
  }
  refresh_display_state(sys);
}

}  // namespace

bool file_exists(System& sys, std::string_view path) {
  return sys.files.file_exists(expanded(sys, path));
}

bool path_exists(System& sys, std::string_view pattern) {
  return sys.files.path_exists(expanded(sys, pattern));
}

bool regular_file_exists(System& sys, std::string_view path) {
  return sys.files.regular_file_exists(expanded(sys, path));
}

std::optional<std::string> resolved_path(System& sys, std::string_view path) {
  return sys.files.real_path(expanded(sys, path));
}

std::optional<std::string> resolved_current_dir(System& sys) {
  return sys.files.real_current_dir();
}

std::optional<DirIdentity> dir_identity(System& sys, std::string_view path) {
  const auto host = sys.files.resolve(expanded(sys, path));
  if (!host) return std::nullopt;
  return sys.host.disk->identify(*host);
}

std::optional<DirIdentity> current_dir_identity(System& sys) {
  return sys.host.disk->identify(sys.files.current_host_dir());
}

bool delete_file(System& sys, std::string_view path) {
  return sys.files.delete_file(expanded(sys, path));
}

bool change_directory(System& sys, std::string_view path) {
  return sys.files.change_dir(expanded(sys, path));
}

bool select_drive(System& sys, std::string_view text) {
  return sys.files.select_drive(expanded(sys, text));
}

int64_t free_disk_space(System& sys, std::string_view drive_text) {
  return sys.files.free_disk_space(expanded(sys, drive_text));
}

int64_t free_memory(System& sys) {
  return sys.host.probes->free_memory();
}

int64_t size_of_matching_files(System& sys, std::string_view pattern) {
  return sys.files.size_of_matching(expanded(sys, pattern));
}

bool find_along_search_path(System& sys, std::string_view name) {
  const std::string wanted = expanded(sys, name);
  if (sys.files.file_exists(wanted)) return true;
  if (has_directory_part(wanted)) return false;
  const auto path = search_path(sys);
  if (!path) {
    write_line(sys, texts::path_not_found);
    return false;
  }
  const std::string separator = sys.str.expand(texts::search_path_separator, false);
  for (const std::string& dir : search_path_dirs(*path, separator)) {
    if (sys.files.file_exists(dir + "/" + wanted)) return true;
  }
  return false;
}

bool create_marker_file(System& sys, std::string_view path) {
  return sys.files.create_exclusive(expanded(sys, path));
}

bool lock_directory(System& sys, std::string_view path) {
  return sys.files.lock_directory(expanded(sys, path));
}

int argument_count(System& sys) {
  return static_cast<int>(sys.host.environment->arguments().size());
}

TextFile::TextFile() = default;
TextFile::~TextFile() = default;

bool TextFile::open(System& sys, std::string_view name, std::string_view mode) {
  close();
  const std::string how = expanded(sys, mode);
  // Nothing in the program writes a text file, so the write modes are not offered.
  if (how.find_first_of("wW") != std::string::npos) return false;
  if (how.find_first_of("rR") == std::string::npos) return false;
  auto file = sys.files.open_regular_file(expanded(sys, name));
  if (!file) return false;
  lines_ = std::make_unique<LineReader>(
      std::move(file), LineReader::Rules{.longest = kMaxLine, .ends_at_ctrl_z = true});
  // With the plus sign the file is opened for reading and writing at its end.
  at_its_end_ = how.find('+') != std::string::npos;
  return true;
}

bool TextFile::end_of_file() {
  return !lines_ || at_its_end_ || lines_->at_end();
}

bool TextFile::read_line(std::string& var) {
  return !end_of_file() && lines_->next(var);
}

void TextFile::close() {
  lines_.reset();
  at_its_end_ = false;
}

void start_program(System& sys, std::string_view command_text) {
  run_command(sys, command_text, false);
}

void start_command_line(System& sys, std::string_view command_text) {
  run_command(sys, command_text, true);
}

bool end_requested(System& sys) {
  return sys.host.end_requests != nullptr && sys.host.end_requests->signal_number() != 0;
}

void shield_programs(System& sys) {
  if (sys.host.end_requests != nullptr) sys.host.end_requests->shield_programs();
}

}  // namespace quelm
