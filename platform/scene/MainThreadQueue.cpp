/*
 * Passes closures between threads through a mutex-guarded vector, calling tasks and the wake-up
 * only with the lock released.
 */
#include "platform/scene/MainThreadQueue.h"

namespace pelora {

void MainThreadQueue::post(std::function<void()> task) {
    if (!task)
        return;
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wakeUp = wakeUp_;
    }
    // A copy runs outside the lock, so it may call back into the queue; a replaced wake-up may
    // still run after setWakeUp returns.
    if (wakeUp)
        wakeUp();
}

void MainThreadQueue::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(mutex_);
    wakeUp_ = std::move(wakeUp);
}

void MainThreadQueue::drain() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty())
            return;
        batch.swap(tasks_);
    }
    // Outside the lock: a task may post again.
    for (auto& task : batch)
        task();
}

size_t MainThreadQueue::pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace pelora
