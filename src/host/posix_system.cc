// The POSIX realisation of the environment, the clock, free disk space, the memory figures and
// the starting of outside programs.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/dos_files.h"
#include "host/owners.h"
#include "host/posix_host.h"
#include "host/posix_signals.h"

extern char** environ;

namespace quelm {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

/// The program's own full path as it was called: argv[0] made absolute, or found along PATH;
/// the kernel's name of the running image when neither works.
std::string own_full_path(const char* argv0) {
  namespace fs = std::filesystem;
  const std::string called = argv0 ? argv0 : "";
  if (called.find('/') != std::string::npos) {
    std::error_code error;
    const fs::path absolute = fs::absolute(called, error);
    if (!error) return absolute.lexically_normal().string();
  } else if (!called.empty()) {
    const char* path = getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (path) {
      const size_t colon = dirs.find(':');
      // An empty PATH entry means the current directory.
      const std::string_view entry = dirs.substr(0, colon);
      std::string candidate(entry.empty() ? std::string_view(".") : entry);
      candidate.append("/").append(called);
      if (is_executable_file(candidate)) {
        std::error_code error;
        const fs::path absolute = fs::absolute(candidate, error);
        return error ? candidate : absolute.lexically_normal().string();
      }
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, static_cast<size_t>(n));
  return called;
}

class PosixEnvironment : public Environment {
 public:
  PosixEnvironment(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) arguments_.emplace_back(argv[i] ? argv[i] : "");
    if (arguments_.empty()) arguments_.emplace_back();
    arguments_[0] = own_full_path(argc > 0 ? argv[0] : nullptr);
  }

  std::optional<std::string> get(std::string_view name) const override {
    const std::string wanted(name);
    if (const char* exact = getenv(wanted.c_str())) return std::string(exact);
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view text = *entry;
      const size_t eq = text.find('=');
      if (eq != std::string_view::npos && same_name_ignoring_case(text.substr(0, eq), name)) {
        return std::string(text.substr(eq + 1));
      }
    }
    return std::nullopt;
  }

  const std::vector<std::string>& arguments() const override { return arguments_; }

 private:
  std::vector<std::string> arguments_;
};

/// One BIOS clock tick: 65,536 periods of the 1,193,182 Hz timer, about 54.9 ms (18.2 a second).
constexpr std::chrono::nanoseconds kTick{54'925'493};

class PosixClock : public Clock {
 public:
  TimeOfDay time_of_day() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(now.tv_nsec / 10'000'000)};
  }

  // Measured on the monotonic clock, so midnight (when the BIOS tick count starts again at 0)
  // and changes of the wall clock do not shorten or lengthen the wait.
  // A signal that ends the run ends the wait.
  void wait_ticks(int n) override {
    if (n <= 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long now_ns = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
    posix_signals::sleep_until_ns(now_ns + static_cast<long long>(kTick.count()) * n);
  }
};

class PosixDiskSpace : public DiskSpace {
 public:
  int64_t free_bytes(const std::string& host_dir) override {
    struct statvfs fs {};
    if (statvfs(host_dir.c_str(), &fs) != 0) return -1;
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  }
  std::optional<DirIdentity> identify(const std::string& host_path) override {
    return posix_dir_identity(host_path);
  }
};

class PosixMemoryProbes : public MemoryProbes {
 public:
  int64_t free_memory() override {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t kilobytes = 0;
    std::string unit;
    while (meminfo >> key >> kilobytes >> unit) {
      if (key == "MemAvailable:") return kilobytes * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0 ? int64_t{pages} * page_size : 0;
  }

  // A new program gets its arguments and environment in one block of at most ARG_MAX bytes;
  // what the current environment does not take of it is room for more.
  int64_t free_environment() override {
    long limit = sysconf(_SC_ARG_MAX);
    if (limit <= 0) limit = 131072;
    int64_t used = 0;
    for (char** entry = environ; entry && *entry; ++entry) {
      used += static_cast<int64_t>(std::strlen(*entry) + 1 + sizeof(char*));
    }
    return std::max<int64_t>(0, int64_t{limit} - used);
  }
};

class PosixProcessRunner : public ProcessRunner {
 public:
  explicit PosixProcessRunner(Terminal& terminal) : terminal_(terminal) {}

  std::optional<int> run(const ProcessSpec& spec) override {
    if (spec.argv.empty() || spec.argv[0].empty()) return std::nullopt;
    std::vector<std::string> words = spec.argv;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int exec_report[2];
    if (pipe2(exec_report, O_CLOEXEC) != 0) return std::nullopt;

    std::fflush(nullptr);
    terminal_.suspend_for_child();

    // The program runs in a group of its own; see posix_signals.h.
    posix_signals::ChildGroup group(spec.background);
    const pid_t pid = fork();
    if (pid == 0) {
      group.enter_in_child();
      start_child(spec, argv, exec_report[1]);
    }
    group.started(pid);
    close(exec_report[1]);

    std::optional<int> result;
    if (pid > 0) {
      int exec_errno = 0;
      ssize_t got = 0;
      do {
        got = read(exec_report[0], &exec_errno, sizeof exec_errno);
      } while (got < 0 && errno == EINTR);
      int status = 0;
      const pid_t waited = group.wait(&status);
      if (got == 0 && waited == pid) {
        if (WIFEXITED(status)) result = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
      }
    }
    close(exec_report[0]);
    group.ended();

    terminal_.resume_after_child();
    return result;
  }

  void end_descendants() override { posix_signals::end_descendants(); }

  std::string host_name() override { return posix_host_name(); }
  std::string user_name() override { return posix_user_name(); }
  std::string boot_id() override { return posix_boot_id(); }
  std::optional<RunningProcess> find_process(int64_t pid) override {
    return posix_find_process(pid);
  }

 private:
  /// In the child: directory, redirections, program.  A redirection that cannot be made is
  /// left out (the parent has already said so); an exec that fails is reported through the
  /// pipe, whose write end closes by itself when the exec succeeds.
  [[noreturn]] static void start_child(const ProcessSpec& spec, const std::vector<char*>& argv,
                                       int exec_report) {
    if (!spec.working_dir.empty()) {
      const int ignored = chdir(spec.working_dir.c_str());
      (void)ignored;
    }
    if (!spec.stdin_path.empty() || spec.no_input) {
      const int fd = open(spec.no_input ? "/dev/null" : spec.stdin_path.c_str(), O_RDONLY);
      if (fd >= 0) {
        dup2(fd, STDIN_FILENO);
        if (fd != STDIN_FILENO) close(fd);
      }
    }
    if (!spec.stdout_path.empty()) {
      const int flags = O_WRONLY | O_CREAT | (spec.stdout_append ? O_APPEND : O_TRUNC);
      const int fd = open(spec.stdout_path.c_str(), flags, 0666);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        if (fd != STDOUT_FILENO) close(fd);
      }
    }
    execvp(argv[0], argv.data());
    const int error = errno;
    const ssize_t ignored = write(exec_report, &error, sizeof error);
    (void)ignored;
    _exit(127);
  }

  Terminal& terminal_;
};

}  // namespace

std::unique_ptr<Environment> make_posix_environment(int argc, char** argv) {
  return std::make_unique<PosixEnvironment>(argc, argv);
}

std::unique_ptr<Clock> make_posix_clock() {
  return std::make_unique<PosixClock>();
}

std::unique_ptr<DiskSpace> make_posix_disk_space() {
  return std::make_unique<PosixDiskSpace>();
}

std::unique_ptr<MemoryProbes> make_posix_memory_probes() {
  return std::make_unique<PosixMemoryProbes>();
}

std::unique_ptr<ProcessRunner> make_posix_process_runner(Terminal& terminal) {
  return std::make_unique<PosixProcessRunner>(terminal);
}

}  // namespace quelm
