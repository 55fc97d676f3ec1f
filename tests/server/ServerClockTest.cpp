#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/ServerClock.h"

namespace pelora::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A scaled clock counts `scale` milliseconds for every real one, and a wait for one of its
// deadlines lasts the real share of it: never shorter, so a waiter's condition holds when
// it wakes. Only lower bounds on real time are asserted; a loaded machine only adds to them.
TEST(SteadyServerClock, RunsScaleTimesFasterAndWaitsTheRealShareOfADeadline) {
    for (const double scale : {1.0, 20.0}) {
        const SteadyServerClock clock(scale);
        const auto began = steady_clock::now();
        std::this_thread::sleep_for(milliseconds(30));
        const auto real = std::chrono::duration_cast<milliseconds>(steady_clock::now() - began);
        EXPECT_GE(clock.now().count(), static_cast<long long>(30 * scale)) << scale;
        // The clock began before `began`: it may be ahead of the real span, never behind.
        EXPECT_LE(clock.now().count(), static_cast<long long>((real.count() + 1000) * scale))
            << scale;

        std::mutex mutex;
        std::condition_variable cv;
        std::unique_lock lock(mutex);
        const ServerClock::Time deadline = clock.now() + milliseconds(400);
        const auto waitBegan = steady_clock::now();
        while (clock.now() < deadline)
            clock.waitUntil(cv, lock, deadline);
        const auto waited =
            std::chrono::duration_cast<milliseconds>(steady_clock::now() - waitBegan);
        EXPECT_GE(clock.now(), deadline);
        EXPECT_GE(waited.count(), static_cast<long long>(400 / scale) - 1) << scale;
        if (scale > 1) {
            // 20 ms of real time expected; 400 would be no faster than real time at all.
            EXPECT_LT(waited.count(), 400) << "the wait follows the fast clock";
        }
    }
}

}  // namespace
}  // namespace pelora::server
