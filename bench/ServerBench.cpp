// The demo server's latency for a request on a kept-alive connection against one on a new
// connection, which the app would otherwise open for every request. Reusing a connection
// saves the handshake, so it must never cost more than a new one; a kept-alive median well
// above the new-connection one means replies are held back on reused connections.
//
// The two kinds alternate within one run, so both meet the same machine load, and the
// medians and their ratio are reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace pelora::server::testing

BENCHMARK_MAIN();
