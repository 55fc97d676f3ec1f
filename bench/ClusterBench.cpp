// A round played on a machine of the server the player talks to, against one played through
// another server of the cluster, which forwards the start, the drop and the long poll of the
// result to the machine's server over NATS. Both kinds alternate on one machine in one run,
// so both meet the same load; the figure is the difference of their 99th percentiles.
//
//   build/default/bench/pelora-bench-cluster --benchmark_counters_tabular=true
//
// Two pelora-server processes over the bench's own PostgreSQL and nats-server on loopback;
// rounds run 100 times faster than real time (the claw's drop takes 30 ms), lost every time.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/server/TestNats.h"
#include "tests/server/TestPostgres.h"

namespace pelora::server::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kForm = "application/x-www-form-urlencoded";
constexpr int kRoundsEach = 400;
const std::string kMachine = "2001";

struct Player {
    explicit Player(int port) : http("127.0.0.1", port) {
        http.set_connection_timeout(5);
        http.set_read_timeout(10);
        http.set_keep_alive(true);
        http.set_tcp_nodelay(true);
        const json guest = call("genUser.json", "{'clientVersion':3, 'platform':'ios'}");
        token = guest["userToken"]["tokenValue"].get<std::string>();
        userId = guest["user"]["userId"].get<int64_t>();
    }

    json call(const std::string& endpoint, const std::string& data) {
        auto res = http.Post("/" + endpoint, formBody(data), kForm);
        if (!res) {
            throw std::runtime_error(endpoint + ": no answer");
        }
        return json::parse(res->body);
    }

    json room(const std::string& action, const std::string& more) {
        auto res = http.Post("/room/" + action,
                             "machineId=" + kMachine + "&userToken=" + token + more, kForm);
        if (!res) {
            throw std::runtime_error("room/" + action + ": no answer");
        }
        return json::parse(res->body);
    }

    std::string envelope(const std::string& more = {}) const {
        return "{'userToken':'" + token + "', 'userId':" + std::to_string(userId) +
               ", 'machineId':" + kMachine + more + "}";
    }

    // From the start to the result's arrival through the room channel.
    Clock::duration round() {
        const int64_t after = room("join", "")["head"].get<int64_t>();
        const auto began = Clock::now();
        const json started = call("startGame.json", envelope());
        if (started["success"] != true) {
            throw std::runtime_error("start refused: " + started.dump());
        }
        call("dollCommand.json", envelope(", 'commandType':'CATCH'"));
        int64_t from = after;
        for (int polls = 0; polls < 20; ++polls) {
            const json read = room("messages", "&after=" + std::to_string(from) + "&wait=5");
            from = read["head"].get<int64_t>();
            for (const json& m : read["messages"]) {
                if (m["message"]["messageType"] == "PLAY_RESULT") {
                    const auto took = Clock::now() - began;
                    // The machine frees at once for the next round.
                    call("leftGameQueue.json", envelope());
                    room("leave", "");
                    return took;
                }
            }
        }
        throw std::runtime_error("no result");
    }

    httplib::Client http;
    std::string token;
    int64_t userId = 0;
};

double percentileMs(std::vector<Clock::duration> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const size_t at =
        std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
    return std::chrono::duration<double, std::milli>(samples[at]).count();
}

void BM_ForwardedRoundAgainstLocal(benchmark::State& state) {
    const std::string database = TestPostgres::shared().createDatabase();
    TempDir dir;
    auto server = [&](const std::string& id) {
        return std::make_unique<ServerProcess>(std::vector<std::string>{
            "--port", "0", "--data-dir", dir.path().string(), "--database", database, "--nats",
            TestNats::shared().url(), "--server-id", id, "--win-rate", "0", "--time-scale", "100",
            "--start-coins", "1000000"});
    };
    std::unique_ptr<ServerProcess> a = server("a");
    std::unique_ptr<ServerProcess> b = server("b");
    if (a->url().empty() || b->url().empty()) {
        state.SkipWithError("a server did not start");
        return;
    }
    Player local(a->port());
    Player forwarded(b->port());
    // The machine is "a"'s: the first server asked for it takes it.
    local.call("queryMachine.json", local.envelope());
    std::vector<Clock::duration> localTimes;
    std::vector<Clock::duration> forwardedTimes;
    for (auto _ : state) {
        for (int i = 0; i < kRoundsEach; ++i) {
            localTimes.push_back(local.round());
            forwardedTimes.push_back(forwarded.round());
        }
    }
    state.counters["local_p50_ms"] = percentileMs(localTimes, 0.5);
    state.counters["local_p99_ms"] = percentileMs(localTimes, 0.99);
    state.counters["forwarded_p50_ms"] = percentileMs(forwardedTimes, 0.5);
    state.counters["forwarded_p99_ms"] = percentileMs(forwardedTimes, 0.99);
    state.counters["p99_added_ms"] =
        percentileMs(forwardedTimes, 0.99) - percentileMs(localTimes, 0.99);
}
BENCHMARK(BM_ForwardedRoundAgainstLocal)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelora::server::testing

BENCHMARK_MAIN();
