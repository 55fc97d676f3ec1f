// The web app's largest file as the demo server sends it (brotli, from its cache, through
// the web root's checks and headers) against the bare HTTP library sending the very same
// compressed bytes from memory: the fastest honest way to put them on the wire. The two
// alternate on kept-alive connections within one run, so both meet the same machine load;
// the medians and their ratio are reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "server/WebRoot.h"
#include "tests/server/LiveServer.h"

namespace pelora::server::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double medianMicroseconds(std::vector<Clock::duration>& samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

// Code-like bytes: runs of a small alphabet with some noise, so brotli shrinks them about
// as much as it shrinks a WebAssembly file.
std::string wasmLike(size_t size) {
    std::mt19937 random(5);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(random() % 4 == 0 ? random() : "\x20\x00\x41\x0b"[i % 4]);
    return bytes;
}

struct Fetched {
    Clock::duration took;
    std::string body;
};

Fetched fetch(RawConnection& connection, const std::string& path) {
    const auto start = Clock::now();
    connection.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: br\r\n\r\n");
    const std::optional<std::string> reply = connection.receiveReply(10s);
    const auto took = Clock::now() - start;
    if (!reply || !reply->starts_with("HTTP/1.1 200 "))
        throw std::runtime_error("no reply to " + path);
    return {took, reply->substr(reply->find("\r\n\r\n") + 4)};
}

void BM_WebRootAgainstBareLibrary(benchmark::State& state) {
    TempDir dir;
    std::ofstream(dir.path() / "pelora.wasm", std::ios::binary) << wasmLike(8 << 20);
    WebRoot web(dir.path(), "/app/");
    HttpServer::Settings settings;
    settings.webRoot = &web;
    LiveServer server(settings);
    auto ours = std::make_unique<RawConnection>(server.port());
    const std::string compressed = fetch(*ours, "/app/pelora.wasm").body;  // fills the cache

    httplib::Server bare;
    bare.Get("/pelora.wasm", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "br");
        res.set_content(compressed, "application/wasm");
    });
    const int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread bareThread([&] { bare.listen_after_bind(); });
    while (!bare.is_running())
        std::this_thread::sleep_for(1ms);
    auto theirs = std::make_unique<RawConnection>(barePort);

    std::vector<Clock::duration> oursTimes, bareTimes;
    int onConnection = 1;
    for (auto _ : state) {
        // Both servers end a connection after a number of requests; a new one is opened
        // outside the measurement for each, as a browser would find it open.
        if (++onConnection % 4 == 0) {
            state.PauseTiming();
            ours = std::make_unique<RawConnection>(server.port());
            theirs = std::make_unique<RawConnection>(barePort);
            state.ResumeTiming();
        }
        Fetched a = fetch(*ours, "/app/pelora.wasm");
        Fetched b = fetch(*theirs, "/pelora.wasm");
        if (a.body != compressed || b.body != compressed)
            throw std::runtime_error("the two sent different bytes");
        oursTimes.push_back(a.took);
        bareTimes.push_back(b.took);
    }
    bare.stop();
    bareThread.join();
    const double oursMedian = medianMicroseconds(oursTimes);
    const double bareMedian = medianMicroseconds(bareTimes);
    state.counters["web_root_median_us"] = oursMedian;
    state.counters["bare_library_median_us"] = bareMedian;
    state.counters["ratio"] = oursMedian / bareMedian;
    state.counters["compressed_bytes"] = static_cast<double>(compressed.size());
}
BENCHMARK(BM_WebRootAgainstBareLibrary)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace pelora::server::testing

BENCHMARK_MAIN();
