#include "server/ServerClock.h"

#include <cmath>
#include <vector>

namespace pelora::server {

namespace {

// How long a manual clock's waiter sleeps before it looks at the clock again by itself.
constexpr std::chrono::milliseconds kManualSlice{5};

}  // namespace

ServerClock::Time SteadyServerClock::now() const {
    const std::chrono::duration<double, std::milli> real =
        std::chrono::steady_clock::now() - start_;
    return Time{static_cast<Time::rep>(real.count() * scale_)};
}

void SteadyServerClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                  Time deadline) const {
    // Rounded up, so a waiter never wakes a hair before its deadline and spins.
    const auto real = std::chrono::duration<double, std::milli>(
        std::ceil(static_cast<double>(deadline.count()) / scale_));
    cv.wait_until(lock, start_ + std::chrono::duration_cast<std::chrono::microseconds>(real) +
                            std::chrono::microseconds(1));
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
