#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace pelora::server {

// The time the rooms and rounds run on, in milliseconds since the clock began. Production
// follows the steady clock; tests move a manual one by hand, so a 40-second round limit
// is exact and takes no time at all.
class ServerClock {
  public:
    using Time = std::chrono::milliseconds;
    using Listener = std::function<void()>;

    virtual ~ServerClock() = default;
    virtual Time now() const = 0;

    // Blocks on `cv` (its mutex held in `lock`) until it is notified or the clock may have
    // reached `deadline`. It may return early; callers re-check their condition.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           Time deadline) const = 0;

    // Called after the clock jumps (a manual clock); the steady clock never calls it.
    virtual int listen(Listener) { return 0; }
    virtual void unlisten(int) {}
};

// Follows the steady clock, `scale` times faster: a server for fast end-to-end runs counts
// its round limits, windows and waits in the same seconds as an app with the same scale.
class SteadyServerClock final : public ServerClock {
  public:
    explicit SteadyServerClock(double scale = 1.0) : scale_(scale) {}

    Time now() const override;
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   Time deadline) const override;

  private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    const double scale_;
};

// Moves only when told. A waiter looks up every few real milliseconds as well, so a wait
// never depends on a listener having been told.
class ManualServerClock final : public ServerClock {
  public:
    explicit ManualServerClock(Time start = Time{0}) : now_(start) {}

    Time now() const override;
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   Time deadline) const override;
    int listen(Listener listener) override;
    void unlisten(int id) override;

    // Moves the clock on and, before returning, lets every listener catch up with it.
    void advance(Time by);
    void advanceSeconds(double seconds) {
        advance(Time{static_cast<long long>(seconds * 1000 + 0.5)});
    }

  private:
    mutable std::mutex mutex_;
    Time now_;
    int nextId_ = 1;
    std::map<int, Listener> listeners_;
    std::mutex advancing_;  // one advance at a time, so listeners see every step in order
};

}  // namespace pelora::server
