/*
 * Runs programs for the tests and prepares and reads the files around them. run_binary is the
 * centre: it turns its options into an argv and environment block, forks, feeds standard input,
 * then collects both output pipes until they end or time runs out, and last collects the exit
 * status. Simple commands go through the shell instead, where only success matters. The other
 * helpers build temporary directories, settings and test data, split captured output into screens,
 * and wait for a killed run to release its lock.
 */
#include "support/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quelm::testing {

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool run_in(const std::filesystem::path& dir, const std::string& command) {
  std::string quoted = "'";
  // A quote inside the path closes the string, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'. The last closing quote is added with the && below.
  for (const char c : dir.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  // The braces make the redirection cover a command of several parts; a redirection inside the
  // command still wins, which seven_zip_listing uses to keep its output.
  const std::string line = "cd " + quoted + "' && { " + command + "; } >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

std::vector<SevenZipListed> seven_zip_listing(const std::filesystem::path& archive) {
  const std::filesystem::path listing = archive.string() + ".slt";
  std::vector<SevenZipListed> entries;
  // run_in changes directory before the shell opens these paths, so the archive path must be
  // absolute.
  if (!run_in(archive.parent_path(),
              "7z l -slt '" + archive.string() + "' > '" + listing.string() + "'")) {
    return entries;
  }
  std::istringstream lines(read_file(listing));
  std::filesystem::remove(listing);
  bool listed = false;  // the archive's own lines come first
  const auto number = [](const std::string& line, size_t at) -> int64_t {
    // A field with nothing after its label gives -1: "Block = " is 8 characters long, while "Block
    // = 0" is 9 and gives 0.
    return line.size() > at ? std::stoll(line.substr(at)) : -1;
  };
  for (std::string line; std::getline(lines, line);) {
    if (line == "----------") listed = true;
    // The archive has a Path line of its own above the dashes, which would otherwise count as an
    // entry.
    if (!listed) continue;
    if (line.rfind("Path = ", 0) == 0) entries.push_back({line.substr(7)});
    if (entries.empty()) continue;
    if (line.rfind("Block = ", 0) == 0) entries.back().block = number(line, 8);
    if (line.rfind("Packed Size = ", 0) == 0) entries.back().packed_size = number(line, 14);
  }
  return entries;
}

std::string noise(size_t size, uint32_t seed) {
  std::string bytes;
  bytes.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so the top byte is used. Seed 1
    // becomes 1015568748, whose top byte is 60.
    bytes.push_back(static_cast<char>(seed >> 24));
  }
  return bytes;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "quelm-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so path_ is set only
  // afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form does not throw on a failed removal, which in a destructor would end the
  // test program.
  std::filesystem::remove_all(path_, ignored);
}

ExecArguments::ExecArguments(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    // Split at the first = only, so A=b=c keeps the value b=c.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removal comes before the additions, so a name given in both lists ends up set.
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;
  for (const auto& [name, value] : env) env_strings_.push_back(name + "=" + value);
  // Pointers are taken only once the vector is complete, as a later push_back could move the
  // strings and leave them dangling. The same holds for args_ below.
  for (auto& s : env_strings_) envp_.push_back(s.data());
  envp_.push_back(nullptr);
  args_.push_back(options.binary);
  args_.insert(args_.end(), options.args.begin(), options.args.end());
  for (auto& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
}

RunResult run_binary(const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec, so that a run started from another thread never inherits these ends.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }

  // Built before the fork: another thread may hold the allocator's lock at that moment, so the
  // child must not allocate.
  ExecArguments exec(options);

  const pid_t pid = fork();
  if (pid == 0) {
    // The child leads its own process group, so that kill(-pid) also reaches the programs it
    // starts.
    setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(exec.argv()[0], exec.argv(), exec.envp());
    // _exit skips the exit handlers and buffered output copied from the test. The caller sees 127
    // for a failed start and 126 for a failed chdir.
    _exit(127);
  }
  // While the parent held a write end open, the output pipes would never report their end and the
  // loop below would run to the deadline.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Without this, writing to a program that has already ended would kill the test itself.
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    ssize_t ignored = write(in_pipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  close(in_pipe[1]);

  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(options.timeout_seconds);
  const auto kill_at = options.kill_after_us > 0
                           ? start + std::chrono::microseconds(options.kill_after_us)
                           : deadline;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buffer[65536];
  bool kill_pending = options.kill_after_us > 0;
  while (open_fds > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (kill_pending && now >= kill_at) {
      // Still running when no exit is waiting to be collected (looked at, not collected).
      siginfo_t info{};
      result.killed =
          waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == 0;
      // The loop goes on after this kill, so output already in the pipes is still gathered.
      kill(-pid, SIGKILL);
      kill_pending = false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // A timeout leaves result.killed as it was; a program ended by this signal gets exit code -1.
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      break;
    }
    const auto until_kill =
        std::chrono::duration_cast<std::chrono::microseconds>(kill_at - now).count();
    // Rounds down to whole milliseconds: with 2500 microseconds left it waits 2, then polls
    // without waiting until the moment comes. A negative value would make poll wait forever.
    const int wait_ms = kill_pending ? static_cast<int>(std::max<long>(until_kill / 1000, 0))
                                     : static_cast<int>(left.count());
    if (poll(fds, 2, wait_ms) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can be read on alone.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.output : result.errors).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::vector<std::string>> split_screens(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::vector<std::string>> screens;
  // An incomplete last screen is dropped: 60 lines give two screens and the last 10 are left out.
  for (size_t i = 0; i + 25 <= lines.size(); i += 25) {
    screens.emplace_back(lines.begin() + static_cast<long>(i),
                         lines.begin() + static_cast<long>(i + 25));
  }
  return screens;
}

bool wait_until_unlocked(const std::filesystem::path& dir, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened, such as one already removed, counts as unlocked.
    if (fd < 0) return true;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing also releases the lock just taken, so the check does not keep the directory from the
    // next run.
    close(fd);
    if (free) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(2000);
  }
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void link_archivers(const std::filesystem::path& dir, std::initializer_list<const char*> names) {
  for (const char* program : names) {
    const std::filesystem::path real = std::filesystem::path("/usr/bin") / program;
    // Programs that are not installed are skipped, but a name already present in dir makes
    // create_symlink throw.
    if (std::filesystem::exists(real)) std::filesystem::create_symlink(real, dir / program);
  }
}

// The last of archive_lines gets its line end here, so pass it without one; rest then starts on a
// new line and can open its own section.
std::string whole_run_settings(const std::string& archivers, const std::string& archive_lines,
                               const std::string& rest) {
  return "[SCREEN]\r\nOPENING_TIME=0\r\nCLOSING_TIME=0\r\n\r\n[ARCHIVE]\r\nDIR1=" + archivers +
         "\r\nDIR2=" + archivers + "\r\nDIR3=" + archivers + "\r\nDIR4=" + archivers + "\r\n" +
         archive_lines + "\r\n" + rest;
}

}  // namespace quelm::testing
