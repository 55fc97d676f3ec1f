#include "server/ServerClock.h"

#include <vector>

namespace pelora::server {

namespace {

// How long a manual clock's waiter sleeps before it looks at the clock again by itself.
constexpr std::chrono::milliseconds kManualSlice{5};

}  // namespace

ServerClock::Time SteadyServerClock::now() const {
    return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now() - start_);
}

void SteadyServerClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                  Time deadline) const {
    cv.wait_until(lock, start_ + deadline);
}

ServerClock::Time ManualServerClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualServerClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                  Time deadline) const {
    if (now() < deadline) {
        cv.wait_for(lock, kManualSlice);
    }
}

int ManualServerClock::listen(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace(nextId_, std::move(listener));
    return nextId_++;
}

void ManualServerClock::unlisten(int id) {
    // Waits for an advance under way, so no listener runs once its owner has unlistened.
    std::lock_guard step(advancing_);
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void ManualServerClock::advance(Time by) {
    std::lock_guard step(advancing_);
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        now_ += by;
        for (const auto& [id, listener] : listeners_) {
            listeners.push_back(listener);
        }
    }
    // Outside the clock's own lock: a listener reads the clock.
    for (const Listener& listener : listeners) {
        listener();
    }
}

}  // namespace pelora::server
