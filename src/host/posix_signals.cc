// The signal handlers and the process groups of the outside programs.  A handler only notes
// the signal and passes it on to the group of the program that runs; the run notices the
// note wherever it waits (keys, clock ticks, a program) and goes on to its normal end.

#include "host/posix_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/owners.h"

namespace quelm::posix_signals {
namespace {

constexpr std::array<int, 3> kEndingSignals{SIGINT, SIGTERM, SIGHUP};
constexpr std::array<int, 2> kSuddenSignals{SIGQUIT, SIGABRT};
/// Every signal whose disposition a child gets back as this program found it.
constexpr std::array<int, 8> kChildResets{SIGINT,  SIGTERM,  SIGHUP,  SIGQUIT,
                                          SIGABRT, SIGWINCH, SIGTTOU, SIGTTIN};

volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_child_group = 0;
volatile sig_atomic_t g_shielded = 0;
volatile sig_atomic_t g_resized = 0;
void (*volatile g_give_terminal_back)() = nullptr;

/// Whether each signal was ignored when the program started (read in forked children).
std::array<bool, 65> g_found_ignored{};
/// The terminal that the programs get the foreground of; -1 when there is none.
int g_terminal_fd = -1;
/// The guardian (see start_guardian) and this program's end of the line to it; -1: none yet.
pid_t g_guardian = -1;
int g_guardian_fd = -1;

/// How long the processes left at the end of a run get to end by themselves.
constexpr auto kGrace = std::chrono::seconds(2);
/// How long the guardian waits for the groups it has killed to be gone.
constexpr auto kGuardianWait = std::chrono::seconds(10);

void on_ending_signal(int sig) {
  const int saved_errno = errno;
  if (g_end_signal == 0) g_end_signal = sig;
  const pid_t group = g_child_group;
  if (group > 0 && !g_shielded) kill(-group, sig);
  errno = saved_errno;
}

// The program ends now; the programs it started end with it, a repack too: only this program
// could put the archive it writes in place.
void on_sudden_signal(int sig) {
  const pid_t group = g_child_group;
  if (group > 0) kill(-group, SIGKILL);
  if (void (*give_back)() = g_give_terminal_back) give_back();
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_resize(int) {
  g_resized = 1;
}

bool ignored(int sig) {
  struct sigaction found {};
  sigaction(sig, nullptr, &found);
  return found.sa_handler == SIG_IGN;
}

void handle(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (const int ending : kEndingSignals) sigaddset(&action.sa_mask, ending);
  sigaction(sig, &action, nullptr);
}

sigset_t held_while_starting() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGTTOU);
  return set;
}

/// tcsetpgrp from a background group stops the caller with SIGTTOU unless that is blocked.
void give_foreground(int fd, pid_t group) {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(fd, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

/// One process of /proc: its id, its parent's, its group's and its state letter.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = 0;
  bool ended() const { return state == 'Z' || state == 'X'; }
};

std::vector<ProcessEntry> every_process() {
  std::vector<ProcessEntry> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    const auto stat = read_proc_stat(pid);
    if (!stat) continue;
    found.push_back(
        {pid, static_cast<pid_t>(stat->parent), static_cast<pid_t>(stat->group), stat->state});
  }
  closedir(proc);
  return found;
}

/// Every process below this one that still runs, the guardian and what is below it left out.
/// As this program takes in the orphans of what it started, detached ones count; those of
/// its own children that have ended are reaped.
std::vector<pid_t> live_descendants() {
  std::multimap<pid_t, ProcessEntry> children;
  for (const ProcessEntry& process : every_process()) children.emplace(process.parent, process);
  std::vector<pid_t> live;
  std::vector<pid_t> below{getpid()};
  while (!below.empty()) {
    const pid_t parent = below.back();
    below.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      const ProcessEntry& child = it->second;
      if (child.pid == g_guardian) continue;
      if (child.ended()) {
        int status = 0;
        if (parent == getpid()) waitpid(child.pid, &status, WNOHANG);
        continue;
      }
      live.push_back(child.pid);
      below.push_back(child.pid);
    }
  }
  return live;
}

/// Sends the guardian one group id (0: the run has ended well, nothing is left to guard).
void tell_guardian(pid_t group) {
  if (g_guardian_fd < 0) return;
  const ssize_t sent = send(g_guardian_fd, &group, sizeof group, MSG_NOSIGNAL);
  (void)sent;
}

/// The guardian's life: it collects the groups of the programs started; when the line ends
/// without the word of a good end (this program died, by SIGKILL say), it kills them and
/// stays until they are gone.  It holds what this program held open (the single-user lock on
/// the work directory, among others) until then, so no later run gets in while a program of
/// this one still runs.
[[noreturn]] void guard(int line) {
  // Each group with the start of its leader as the kernel counts it, taken when the group is
  // told: a group id whose leader has ended may be taken by an unrelated process later.
  std::vector<std::pair<pid_t, std::string>> told;
  for (;;) {
    pid_t group = 0;
    const ssize_t got = recv(line, &group, sizeof group, MSG_WAITALL);
    if (got < 0 && errno == EINTR) continue;
    if (got == static_cast<ssize_t>(sizeof group) && group > 0) {
      const auto leader = posix_find_process(group);
      told.emplace_back(group, leader ? leader->start_ticks : std::string());
      continue;
    }
    if (got == static_cast<ssize_t>(sizeof group)) _exit(0);
    break;
  }
  // A group is still the one told while its leader runs under the start it had then, or no
  // leader runs under its id at all (the kernel gives no process an id that a group still
  // left holds).  A leader under another start, or any leader where the told one had already
  // ended, is another program's group: it is never killed.
  const auto still_told = [](pid_t group, const std::string& start) {
    const auto leader = posix_find_process(group);
    return !leader || (!start.empty() && leader->start_ticks == start);
  };
  std::erase_if(told, [&](const auto& entry) { return !still_told(entry.first, entry.second); });
  // Whoever takes in the killed processes reaps them (or not): one that has ended counts as
  // gone.
  const auto deadline = std::chrono::steady_clock::now() + kGuardianWait;
  while (!told.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& [group, start] : told) {
      if (still_told(group, start)) kill(-group, SIGKILL);
    }
    const std::vector<ProcessEntry> now = every_process();
    std::erase_if(told, [&](const auto& entry) {
      return !still_told(entry.first, entry.second) ||
             std::none_of(now.begin(), now.end(), [&entry](const ProcessEntry& process) {
               return process.group == entry.first && !process.ended();
             });
    });
    if (!told.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  _exit(0);
}

/// In the guardian: every handle but `line` and the open directories (the locks) is closed,
/// so that no reader of a pipe this program writes waits for the guardian; the standard
/// handles read and write nothing.
void keep_only_directories(int line) {
  std::vector<int> open_fds;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] != '.') open_fds.push_back(std::atoi(entry->d_name));
    }
    closedir(fds);
  }
  for (const int fd : open_fds) {
    struct stat st {};
    if (fd == line || (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && fd > 2)) continue;
    close(fd);
  }
  const int null = open("/dev/null", O_RDWR);
  for (const int fd : {0, 1, 2}) {
    if (fd != null) dup2(null, fd);
  }
  if (null > 2) close(null);
}

/// Starts the guardian once, before the first program: a child in a group of its own, deaf to
/// the signals of the terminal and of the run's own group, and without the standard handles.
void start_guardian() {
  if (g_guardian >= 0) return;
  int line[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(line[0]);
    setpgid(0, 0);
    for (const int sig : kChildResets) signal(sig, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    keep_only_directories(line[1]);
    guard(line[1]);
  }
  close(line[1]);
  if (pid < 0) {
    close(line[0]);
    return;
  }
  setpgid(pid, pid);
  g_guardian = pid;
  g_guardian_fd = line[0];
}

}  // namespace

void install() {
  for (const int sig : kChildResets) g_found_ignored[static_cast<size_t>(sig)] = ignored(sig);
  for (const int sig : kEndingSignals) {
    if (!g_found_ignored[static_cast<size_t>(sig)]) handle(sig, on_ending_signal, 0);
  }
  for (const int sig : kSuddenSignals) {
    if (!g_found_ignored[static_cast<size_t>(sig)]) handle(sig, on_sudden_signal, 0);
  }
  watch_resizes();
  for (const int fd : {0, 1, 2}) {
    if (isatty(fd) == 1) {
      g_terminal_fd = fd;
      break;
    }
  }
  // With every standard handle redirected, the programs may still read the controlling
  // terminal, as the keys can.
  if (g_terminal_fd < 0) g_terminal_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
#ifdef __linux__
  // What a program leaves running in the background becomes this program's child, so the
  // end of the run can find it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

int end_signal() {
  return g_end_signal;
}

void on_sudden_end(void (*give_terminal_back)()) {
  g_give_terminal_back = give_terminal_back;
}

void watch_resizes() {
  static const bool watching = [] {
    handle(SIGWINCH, on_resize, SA_RESTART);
    return true;
  }();
  (void)watching;
}

bool take_resized() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

void sleep_until_ns(long long deadline_ns) {
  const timespec deadline{static_cast<time_t>(deadline_ns / 1'000'000'000),
                          static_cast<long>(deadline_ns % 1'000'000'000)};
  while (g_end_signal == 0) {
    if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != EINTR) return;
  }
}

ChildGroup::ChildGroup(bool background)
    : parent_(getpid()), shielded_(g_shielded != 0), background_(background) {
  start_guardian();
  const sigset_t held = held_while_starting();
  sigprocmask(SIG_BLOCK, &held, &old_mask_);
  if (!shielded_ && !background_ && g_terminal_fd >= 0 && tcgetpgrp(g_terminal_fd) == getpgrp()) {
    terminal_fd_ = g_terminal_fd;
  }
}

ChildGroup::~ChildGroup() {
  if (!ended_) ended();
}

void ChildGroup::enter_in_child() const {
  setpgid(0, 0);
#ifdef __linux__
  // The program dies with this program, at once and whatever kills it: an archiver left
  // running would go on writing its temporary archive under the next run.  The kernel
  // sends the signal when the thread that forked ends, so programs are started by the
  // main thread only (see background.h).  A child whose parent died before this ends at
  // once.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent_) _exit(127);
#endif
  // The guardian learns the group from the child itself, before the program runs: this
  // program may die the moment after fork() returns, and the guardian sees the end of its
  // line only once the child has let its copy go at the exec.  A repack is guarded too:
  // the archive it writes is of no use once this program is gone.
  tell_guardian(getpid());
  // Both sides hand over the foreground, so that it is the child's before it can read.
  if (terminal_fd_ >= 0) tcsetpgrp(terminal_fd_, getpid());
  for (const int sig : kChildResets)
    signal(sig, g_found_ignored[static_cast<size_t>(sig)] ? SIG_IGN : SIG_DFL);
  // A program in the background neither stops nor waits when it touches the terminal.
  if (shielded_ || background_) {
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
  }
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

void ChildGroup::started(pid_t pid) {
  if (pid > 0) {
    pid_ = pid;
    setpgid(pid, pid);
    if (terminal_fd_ >= 0) tcsetpgrp(terminal_fd_, pid);
    g_child_group = pid;
    // A signal that came before the program started ends it as well; one that comes while
    // the signals are held is passed on by the handler once they are let through.
    if (g_end_signal != 0 && !shielded_) kill(-pid, g_end_signal);
  }
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

pid_t ChildGroup::wait(int* status) {
  for (;;) {
    const pid_t waited = waitpid(pid_, status, WUNTRACED);
    if (waited < 0 && errno == EINTR) continue;
    if (waited != pid_ || !WIFSTOPPED(*status)) return waited;
    if (g_terminal_fd < 0) continue;
    // Stopped from the terminal (Ctrl-Z, or a read in the background): this program stops
    // too, so that the shell gets the terminal back; when continued, the program goes on,
    // in the foreground when this program has it.
    if (tcgetpgrp(g_terminal_fd) == pid_) give_foreground(g_terminal_fd, getpgrp());
    raise(SIGTSTP);
    terminal_fd_ = -1;
    if (!shielded_ && !background_ && tcgetpgrp(g_terminal_fd) == getpgrp()) {
      terminal_fd_ = g_terminal_fd;
      give_foreground(terminal_fd_, pid_);
    }
    kill(-pid_, SIGCONT);
  }
}

void ChildGroup::ended() {
  ended_ = true;
  g_child_group = 0;
  if (terminal_fd_ >= 0) give_foreground(terminal_fd_, getpgrp());
}

void end_descendants() {
  std::vector<pid_t> left = live_descendants();
  for (const pid_t pid : left) {
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
  }
  const auto grace_end = std::chrono::steady_clock::now() + kGrace;
  while (!left.empty() && std::chrono::steady_clock::now() < grace_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = live_descendants();
  }
  // What is left, and whatever it started meanwhile, is killed until nothing is left; a
  // process the kernel holds in a wait gets a bounded time to go.
  const auto kill_end = std::chrono::steady_clock::now() + kGrace;
  while (!left.empty() && std::chrono::steady_clock::now() < kill_end) {
    for (const pid_t pid : left) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    left = live_descendants();
  }
}

void end_leftover_groups() {
  end_descendants();
  if (g_guardian < 0) return;
  tell_guardian(0);
  close(g_guardian_fd);
  g_guardian_fd = -1;
  int status = 0;
  while (waitpid(g_guardian, &status, 0) < 0 && errno == EINTR) {
  }
  g_guardian = -1;
}

void end_by_signal_if_asked() {
  const int sig = g_end_signal;
  if (sig == 0) return;
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

namespace {

class PosixEndRequests final : public EndRequests {
 public:
  int signal_number() const override { return g_end_signal; }
  void shield_programs() override { g_shielded = 1; }
};

}  // namespace

std::unique_ptr<EndRequests> make_end_requests() {
  return std::make_unique<PosixEndRequests>();
}

}  // namespace quelm::posix_signals
