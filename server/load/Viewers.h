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
    };

    explicit ViewerFleet(Settings settings);
    ~ViewerFleet();
    ViewerFleet(const ViewerFleet&) = delete;
    ViewerFleet& operator=(const ViewerFleet&) = delete;

    // Opens every viewer's socket, a batch at a time; returns once all are opening.
    void start();
    // How many are open now.
    int64_t open() const { return open_; }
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

    std::mutex errorsMutex_;
    std::map<std::string, int64_t> errors_;
    void error(const std::string& kind);
};

}  // namespace pelora::load
