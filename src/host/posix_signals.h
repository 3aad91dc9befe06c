#pragma once
// Every signal the program handles, in one place: the signals that end a run (SIGINT, SIGTERM,
// SIGHUP), the ones that end it at once (SIGQUIT, SIGABRT), the terminal's size changes
// (SIGWINCH), and the process groups of the outside programs, which the ending signals are
// passed on to and which are ended with the run.

#include <signal.h>
#include <sys/types.h>

#include <memory>

#include "host/signals.h"

namespace quelm::posix_signals {

/// Installs the handlers; a signal the program was started with ignored stays ignored.
/// Called once, before anything else.
void install();

/// The number of the first signal that asked the run to end; 0 while none has.
int end_signal();

/// Called by the handler of a signal that ends the program at once, before the default
/// action: gives the terminal back.  Must be async-signal-safe.
void on_sudden_end(void (*give_terminal_back)());

/// Notes the terminal's size changes from now on (install() does it too).
void watch_resizes();
/// True once after each change of the terminal's size.
bool take_resized();

/// Sleeps until `deadline_ns` on the monotonic clock, or until a signal asks the run to end.
void sleep_until_ns(long long deadline_ns);

/// One outside program started in a process group of its own.  Built just before fork():
/// the ending signals wait until the group is known, so each one reaches it exactly once.
/// The group gets the terminal's foreground while it runs (as a job-control shell does), so
/// that it can read the terminal and the terminal's Ctrl-C reaches it and not this program;
/// a shielded program (the repack) stays in the background and gets nothing, and one started
/// in the background (an archiver) gets the signals this program passes on.  Every one ends
/// when this program dies (on Linux the kernel kills it, and the guardian its group).
class ChildGroup {
 public:
  explicit ChildGroup(bool background);
  ~ChildGroup();
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  /// In the child after fork(): its own group, made known to the guardian; the foreground;
  /// the signal dispositions the program was started with.
  void enter_in_child() const;
  /// In the parent after fork() (`pid` < 0: fork failed).
  void started(pid_t pid);
  /// Waits for the child like waitpid(); a child stopped from the terminal (Ctrl-Z) stops
  /// this program too, and both go on together when continued.
  pid_t wait(int* status);
  /// The program ended: the terminal's foreground comes back to this program.
  void ended();

 private:
  sigset_t old_mask_{};
  pid_t parent_ = -1;  ///< this program, as the child sees its parent while it lives
  pid_t pid_ = -1;
  int terminal_fd_ = -1;  ///< the terminal whose foreground the group gets; -1: none
  bool shielded_ = false;
  bool background_ = false;
  bool ended_ = false;
};

/// Ends every process below this program that still runs (a program started in the
/// background by a command file, or one that left its group with setsid, say): SIGTERM, then
/// SIGKILL to what is left after a short grace, until none is left; each one is reaped.
void end_descendants();

/// At the end of the run: ends what is left below this program (end_descendants) and lets
/// the guardian go.  The guardian, started with the first program, kills the groups of the
/// programs when this program dies without coming here.
void end_leftover_groups();

/// After the run's end: a run that a signal ended ends by that signal (the shell shows 128 +
/// its number); otherwise returns.
void end_by_signal_if_asked();

/// The EndRequests of the real host.
std::unique_ptr<EndRequests> make_end_requests();

}  // namespace quelm::posix_signals
