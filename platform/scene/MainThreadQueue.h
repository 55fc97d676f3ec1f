#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace pelora {

// Closures that worker threads hand to the main thread. Any thread may post; only the main
// thread drains. Workers keep the queue by shared_ptr, so a late post after the app has shut
// down lands in a queue nobody drains instead of in freed memory.
class MainThreadQueue {
  public:
    void post(std::function<void()> task);
    // Runs every task posted before the call, in posting order. Tasks posted meanwhile (also
    // by the tasks themselves) wait for the next drain, so one drain always ends.
    void drain();
    size_t pending() const;
    // Called after every post, on the posting thread, so a main loop asleep until its next
    // event wakes for the task. It must be safe to call from any thread.
    void setWakeUp(std::function<void()> wakeUp);

  private:
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
    std::function<void()> wakeUp_;
};

}  // namespace pelora
