// The demo server's latency for a request on a kept-alive connection against one on a new
// connection, which the app would otherwise open for every request. Reusing a connection
// saves the handshake, so it must never cost more than a new one; a kept-alive median well
// above the new-connection one means replies are held back on reused connections.
//
// The two kinds alternate within one run, so both meet the same machine load, and the
// medians and their ratio are reported as counters.
//
// The floor: the bare HTTP library serving the very bytes the demo server answers, on a
// kept-alive connection too. Its ratio is what the server's own work costs (reading the
// form and the envelope, the handler, the store) over what any server on the library
// would pay.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "tests/server/LiveServer.h"

namespace pelora::server::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double medianMicroseconds(std::vector<Clock::duration>& samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

// One request and its whole reply; the time it took.
Clock::duration timedRequest(RawConnection& connection, const std::string& request, bool& closing) {
    const auto start = Clock::now();
    if (!connection.send(request))
        throw std::runtime_error("the server closed the connection");
    const std::optional<std::string> reply = connection.receiveReply(10s);
    const auto took = Clock::now() - start;
    if (!reply || !reply->starts_with("HTTP/1.1 200 "))
        throw std::runtime_error("no reply");
    closing = reply->find("\r\nConnection: close\r\n") != std::string::npos;
    return took;
}

void BM_KeptAliveAgainstNewConnection(benchmark::State& state) {
    LiveServer server;
    const std::string request =
        postRequest("getSystemConfig.json", "{'configId':'', 'configType':'MobileConfig'}");
    std::vector<Clock::duration> keptAlive, fresh;
    auto kept = std::make_unique<RawConnection>(server.port());
    bool closing = false;
    timedRequest(*kept, request, closing);  // the first request on it is a new connection's

    for (auto _ : state) {
        if (closing) {
            // The server ends a connection after its request limit; open the next one
            // outside the measurement, as a player's next request would find it open.
            state.PauseTiming();
            kept = std::make_unique<RawConnection>(server.port());
            timedRequest(*kept, request, closing);
            state.ResumeTiming();
        }
        keptAlive.push_back(timedRequest(*kept, request, closing));

        bool ignored = false;
        const auto start = Clock::now();
        {
            RawConnection once(server.port());
            timedRequest(once, request, ignored);
        }
        fresh.push_back(Clock::now() - start);
    }
    const double keptMedian = medianMicroseconds(keptAlive);
    const double freshMedian = medianMicroseconds(fresh);
    state.counters["kept_alive_median_us"] = keptMedian;
    state.counters["new_connection_median_us"] = freshMedian;
    state.counters["ratio"] = keptMedian / freshMedian;
}
BENCHMARK(BM_KeptAliveAgainstNewConnection)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The bare library on a loopback port, answering every POST to `path` with `body`.
class BareServer {
  public:
    BareServer(const std::string& path, std::string body) : body_(std::move(body)) {
        server_.set_keep_alive_max_count(100);  // as the demo server's connection limit
        server_.set_tcp_nodelay(true);
        server_.Post(path, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/json; charset=utf-8");
        });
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
            std::this_thread::sleep_for(1ms);
        }
        thread_.join();
    }
    int port() const { return port_; }

  private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::atomic<bool> finished_ = false;
    std::thread thread_;
};

// A kept-alive connection that opens the next one, outside the measurement, when the
// server ends it.
struct KeptConnection {
    KeptConnection(int port, const std::string& request) : port(port), request(request) {
        reopen();
    }
    void reopen() {
        connection = std::make_unique<RawConnection>(port);
        timedRequest(*connection, request, closing);  // a new connection's first request
    }
    Clock::duration timed(benchmark::State& state) {
        if (closing) {
            state.PauseTiming();
            reopen();
            state.ResumeTiming();
        }
        return timedRequest(*connection, request, closing);
    }
    int port;
    std::string request;
    std::unique_ptr<RawConnection> connection;
    bool closing = false;
};

void BM_DemoServerAgainstBareLibrary(benchmark::State& state) {
    LiveServer server;
    const std::string request =
        postRequest("getSystemConfig.json", "{'configId':'', 'configType':'MobileConfig'}");
    // The bytes the demo server answers, served as they are by the bare library.
    std::string body;
    {
        RawConnection probe(server.port());
        if (!probe.send(request))
            throw std::runtime_error("the demo server closed the connection");
        const std::optional<std::string> reply = probe.receiveReply(10s);
        if (!reply)
            throw std::runtime_error("no reply from the demo server");
        body = reply->substr(reply->find("\r\n\r\n") + 4);
    }
    BareServer bare("/getSystemConfig.json", body);

    KeptConnection demo(server.port(), request), floor(bare.port(), request);
    std::vector<Clock::duration> demoTimes, floorTimes;
    for (auto _ : state) {
        demoTimes.push_back(demo.timed(state));
        floorTimes.push_back(floor.timed(state));
    }
    const double demoMedian = medianMicroseconds(demoTimes);
    const double floorMedian = medianMicroseconds(floorTimes);
    state.counters["demo_median_us"] = demoMedian;
    state.counters["bare_library_median_us"] = floorMedian;
    state.counters["ratio"] = demoMedian / floorMedian;
    state.counters["reply_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DemoServerAgainstBareLibrary)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace pelora::server::testing

BENCHMARK_MAIN();
