// Background work in a thread of its own.  Every signal is blocked in it, so that the ones
// that end a run reach the main thread, which handles them and waits for its programs.

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "host/background.h"
#include "host/posix_host.h"

namespace quelm {
namespace {

class ThreadWork final : public BackgroundWork {
 public:
  explicit ThreadWork(std::function<void()> work) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_ = std::thread(std::move(work));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~ThreadWork() override { wait(); }
  ThreadWork(const ThreadWork&) = delete;
  ThreadWork& operator=(const ThreadWork&) = delete;

  void wait() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

class ThreadBackground final : public Background {
 public:
  std::unique_ptr<BackgroundWork> start(std::function<void()> work) override {
    return std::make_unique<ThreadWork>(std::move(work));
  }
};

}  // namespace

std::unique_ptr<Background> make_posix_background() {
  return std::make_unique<ThreadBackground>();
}

}  // namespace quelm
