// The signal handlers and the process groups of the outside programs.  A handler only notes
// the signal and passes it on to the group of the program that runs; the run notices the
// note wherever it waits (keys, clock ticks, a program) and goes on to its normal end.

#include "host/posix_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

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
/// The groups of every program started, for the end of the run.
std::vector<pid_t> g_groups;

void on_ending_signal(int sig) {
  const int saved_errno = errno;
  if (g_end_signal == 0) g_end_signal = sig;
  const pid_t group = g_child_group;
  if (group > 0 && !g_shielded) kill(-group, sig);
  errno = saved_errno;
}

// The program ends now; the programs it started end with it, except a repack, which is left
// to finish the archive.
void on_sudden_signal(int sig) {
  const pid_t group = g_child_group;
  if (group > 0 && !g_shielded) kill(-group, SIGKILL);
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

/// True while a process of the group is alive; its members that have ended are reaped.  As
/// this program takes in the orphans of what it started, they count too.
bool group_alive(pid_t group) {
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(-group, &status, WNOHANG);
    if (reaped > 0) continue;
    return reaped == 0;
  }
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

ChildGroup::ChildGroup() : shielded_(g_shielded != 0) {
  const sigset_t held = held_while_starting();
  sigprocmask(SIG_BLOCK, &held, &old_mask_);
  if (!shielded_ && g_terminal_fd >= 0 && tcgetpgrp(g_terminal_fd) == getpgrp()) {
    terminal_fd_ = g_terminal_fd;
  }
}

ChildGroup::~ChildGroup() {
  if (!ended_) ended();
}

void ChildGroup::enter_in_child() const {
  setpgid(0, 0);
  // Both sides hand over the foreground, so that it is the child's before it can read.
  if (terminal_fd_ >= 0) tcsetpgrp(terminal_fd_, getpid());
  for (const int sig : kChildResets)
    signal(sig, g_found_ignored[static_cast<size_t>(sig)] ? SIG_IGN : SIG_DFL);
  // A repack in the background neither stops nor waits when it touches the terminal.
  if (shielded_) {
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
    g_groups.push_back(pid);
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
    if (!shielded_ && tcgetpgrp(g_terminal_fd) == getpgrp()) {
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

void end_leftover_groups() {
  std::vector<pid_t> left;
  for (const pid_t group : g_groups) {
    if (!group_alive(group)) continue;
    kill(-group, SIGTERM);
    kill(-group, SIGCONT);
    left.push_back(group);
  }
  g_groups.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(left, [](pid_t group) { return !group_alive(group); });
    if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const pid_t group : left) {
    kill(-group, SIGKILL);
    int status = 0;
    while (waitpid(-group, &status, 0) > 0 || errno == EINTR) {
    }
  }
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
