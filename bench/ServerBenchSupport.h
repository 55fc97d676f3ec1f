#pragma once

// What the server benchmarks share: medians of timed samples, and the bare HTTP library on
// a loopback port as the floor to compare the demo server against.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

namespace pelora::server::testing {

using Clock = std::chrono::steady_clock;

inline double medianMicroseconds(std::vector<Clock::duration>& samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

// The medians of two kinds of sample taken in one run, as `name`_median_us counters, and
// their ratio: the figure to compare, since both met the same machine load.
inline void reportMedians(benchmark::State& state, const std::string& name,
                          std::vector<Clock::duration>& samples, const std::string& againstName,
                          std::vector<Clock::duration>& against) {
    const double median = medianMicroseconds(samples);
    const double againstMedian = medianMicroseconds(against);
    state.counters[name + "_median_us"] = median;
    state.counters[againstName + "_median_us"] = againstMedian;
    state.counters["ratio"] = median / againstMedian;
}

// The bare library on a loopback port, with the routes and settings `setUp` gives it.
class BareServer {
  public:
    explicit BareServer(const std::function<void(httplib::Server&)>& setUp) {
        setUp(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("the bare server cannot listen");
        // The socket listens from the bind on, so requests queue until the loop runs.
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            finished_ = true;
        });
    }
    ~BareServer() {
        // A stop asked before the loop has started is not heard; ask until it is.
        while (!finished_) {
            server_.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
    }
    BareServer(const BareServer&) = delete;
    BareServer& operator=(const BareServer&) = delete;

    int port() const { return port_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<bool> finished_ = false;
    std::thread thread_;
};

}  // namespace pelora::server::testing
