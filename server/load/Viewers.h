#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

namespace pelora::load {

// Room viewers as the app's room channel is one: each holds one room socket, reads every
// frame and resumes from its last seq when the socket drops. All of them live on one event
// loop run by a few threads, so one process holds ten thousand.
class ViewerFleet {
  public:
    struct Settings {
        std::string host = "127.0.0.1";
        int port = 0;
        int viewers = 0;
        // The rooms the viewers spread over, one after another.
        std::vector<int64_t> machines;
        // Tokens the viewers share, one after another.
        std::vector<std::string> tokens;
        int threads = 8;
        // Sockets being opened at once; more would overflow the server's accept queue.
        int openingAtOnce = 256;
    };

    struct Report {
        int64_t viewers = 0;
        int64_t opened = 0;  // viewers whose first socket opened
        int64_t frames = 0;
        int64_t stateFrames = 0;
        int64_t messageFrames = 0;
        int64_t heartbeats = 0;
        int64_t missedStates = 0;  // gaps in the rooms' state frame numbers
        int64_t viewersMissing = 0;
        int64_t reopened = 0;
        std::vector<int64_t> framesPerViewer;
        std::vector<double> stateDelays;  // milliseconds from a state's `at` to its arrival
        std::map<std::string, int64_t> errors;
        // Messages a viewer missed that another viewer of its room got, between the first
        // and the last it got itself; and messages a viewer got twice.
        int64_t lostMessages = 0;
        int64_t doubledMessages = 0;
        int64_t viewersLosing = 0;
        // After killed(): each viewer's way back, in seconds after the kill (-1: never).
        struct Recovery {
            int64_t machine = 0;
            double dropped = -1;     // its socket broke
            double back = -1;        // its next socket opened (after a drop)
            double firstFrame = -1;  // its first state or message
        };
        std::vector<Recovery> recoveries;
    };

    explicit ViewerFleet(Settings settings);
    ~ViewerFleet();
    ViewerFleet(const ViewerFleet&) = delete;
    ViewerFleet& operator=(const ViewerFleet&) = delete;

    // Opens every viewer's socket, a batch at a time; returns once all are opening.
    void start();
    // How many are open now.
    int64_t open() const { return open_; }
    // A server was killed at `at`: from now on each viewer notes how it came back.
    void killed(std::chrono::steady_clock::time_point at);
    // Closes every socket and waits for the loop to finish.
    void stop();
    // After stop().
    Report report();

    class Viewer;

  private:
    friend class Viewer;

    Settings settings_;
    boost::asio::io_context loop_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<Viewer>> viewers_;
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> open_{0};
    std::atomic<int> opening_{0};
    std::atomic<int64_t> killedAt_{0};  // steady clock nanoseconds; 0: no kill

    std::mutex errorsMutex_;
    std::map<std::string, int64_t> errors_;
    void error(const std::string& kind);
};

}  // namespace pelora::load
