#pragma once
// Work that may go on beside the caller while it waits for a program: reading an archive while
// its unpacker runs, say.  The work must touch nothing the caller touches meanwhile, and starts
// no outside program: the real host ends a program when the thread that started it ends.

#include <functional>
#include <memory>

namespace quelm {

/// Work started beside the caller; waiting for it, or destroying it, returns once it is done.
class BackgroundWork {
 public:
  virtual ~BackgroundWork() = default;
  virtual void wait() = 0;
};

class Background {
 public:
  virtual ~Background() = default;
  /// Starts `work`; it may already be done when this returns.
  virtual std::unique_ptr<BackgroundWork> start(std::function<void()> work) = 0;
};

/// Starts `work` on `background`, or, where the host offers none, does it at once.
inline std::unique_ptr<BackgroundWork> start_beside(Background* background,
                                                    std::function<void()> work) {
  if (background != nullptr) return background->start(std::move(work));
  work();
  struct Done final : BackgroundWork {
    void wait() override {}
  };
  return std::make_unique<Done>();
}

}  // namespace quelm
