// The demo server under many kept-alive connections, against a bare Boost.Beast server that
// answers every request with the same bytes (status, fields and body of a real
// queryUserScore.json reply, and the same 100 requests a connection) and does nothing else:
// the fastest honest way to serve those bytes with the same library. The two take turns
// within one run, so both meet the same machine load; the ratio is the figure that counts.
//
//   BM_KeptAliveThroughput/16: requests a second on 16 connections, each sending its next
//     request as soon as the last reply is in; `ratio` is ours over the bare server's.
//   BM_KeptAliveLatency/256: the p50 and p99 of a request on 256 connections at once.
//   BM_QueryUserScoreHandlerAlone: the handler without any transport, for the ceiling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "tests/server/LiveServer.h"

namespace pelora::server::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kRequestsPerConnection = 100;

// Answers every request on a connection with `body` until the connection's 100th, which
// says Connection: close, as the demo server does. One event loop, one thread per core.
class BareServer {
  public:
    BareServer(std::string contentType, std::string body)
        : contentType_(std::move(contentType)), body_(std::move(body)) {
        const tcp::endpoint at(net::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(at.protocol());
        acceptor_.set_option(net::socket_base::reuse_address(true));
        acceptor_.bind(at);
        acceptor_.listen(1024);
        port_ = acceptor_.local_endpoint().port();
        accept();
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { loop_.run(); });
        }
    }
    ~BareServer() {
        loop_.stop();
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    int port() const { return port_; }

  private:
    struct Session : std::enable_shared_from_this<Session> {
        Session(tcp::socket socket, const BareServer& server)
            : stream(std::move(socket)), server(server) {}
        beast::tcp_stream stream;
        const BareServer& server;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::response<http::string_body> reply;
        size_t served = 0;

        void read() {
            request = {};
            http::async_read(stream, buffer, request,
                             [self = shared_from_this()](beast::error_code ec, size_t) {
                                 if (!ec) {
                                     self->answer();
                                 }
                             });
        }
        void answer() {
            reply = {};
            reply.result(http::status::ok);
            reply.version(request.version());
            reply.set(http::field::content_type, server.contentType_);
            reply.body() = server.body_;
            reply.keep_alive(request.keep_alive() && ++served < kRequestsPerConnection);
            reply.prepare_payload();
            http::async_write(stream, reply,
                              [self = shared_from_this()](beast::error_code ec, size_t) {
                                  if (!ec && self->reply.keep_alive()) {
                                      self->read();
                                  }
                              });
        }
    };

    void accept() {
        acceptor_.async_accept(net::make_strand(loop_),
                               [this](beast::error_code ec, tcp::socket socket) {
                                   if (ec) {
                                       return;
                                   }
                                   socket.set_option(tcp::no_delay(true), ec);
                                   std::make_shared<Session>(std::move(socket), *this)->read();
                                   accept();
                               });
    }

    const std::string contentType_;
    const std::string body_;
    net::io_context loop_;
    tcp::acceptor acceptor_{loop_};
    std::vector<std::thread> threads_;
    int port_ = 0;
};

// A guest on the demo server, the queryUserScore.json request of it, and the reply's
// content type and body for the bare server.
struct Probe {
    std::string request;
    std::string contentType;
    std::string body;
};

std::string bodyOf(const std::string& reply) {
    return reply.substr(reply.find("\r\n\r\n") + 4);
}

Probe probeOf(int port) {
    RawConnection connection(port);
    connection.send(postRequest("genUser.json", "{'clientVersion':7, 'platform':'ios'}"));
    const std::optional<std::string> guest = connection.receiveReply(10s);
    if (!guest) {
        throw std::runtime_error("no guest");
    }
    const nlohmann::json user = nlohmann::json::parse(bodyOf(*guest));
    Probe probe;
    probe.request = postRequest(
        "queryUserScore.json",
        "{'userToken':'" + user["userToken"]["tokenValue"].get<std::string>() +
            "', 'userId':" + std::to_string(user["user"]["userId"].get<int64_t>()) + "}");
    connection.send(probe.request);
    const std::optional<std::string> reply = connection.receiveReply(10s);
    if (!reply || reply->find("\"success\":true") == std::string::npos) {
        throw std::runtime_error("queryUserScore.json failed");
    }
    probe.contentType = "application/json; charset=utf-8";
    probe.body = bodyOf(*reply);
    return probe;
}

// `connections` clients, each sending `request` as soon as its last reply is in, for
// `duration`; every request's time.
std::vector<Clock::duration> hammer(int port, const std::string& request, int connections,
                                    std::chrono::milliseconds duration) {
    std::vector<std::vector<Clock::duration>> times(static_cast<size_t>(connections));
    std::atomic<int> failures = 0;
    const auto until = Clock::now() + duration;
    std::vector<std::thread> clients;
    for (int i = 0; i < connections; ++i) {
        clients.emplace_back([&, i] {
            auto connection = std::make_unique<RawConnection>(port);
            while (Clock::now() < until) {
                const auto start = Clock::now();
                std::optional<std::string> reply;
                if (connection->send(request)) {
                    reply = connection->receiveReply(10s);
                }
                if (!reply || !reply->starts_with("HTTP/1.1 200 ")) {
                    ++failures;
                    connection = std::make_unique<RawConnection>(port);
                    continue;
                }
                times[static_cast<size_t>(i)].push_back(Clock::now() - start);
                if (reply->find("\r\nConnection: close\r\n") != std::string::npos) {
                    connection = std::make_unique<RawConnection>(port);
                }
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    if (failures > 0) {
        throw std::runtime_error(std::to_string(failures.load()) + " requests failed");
    }
    std::vector<Clock::duration> all;
    for (const auto& mine : times) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    return all;
}

double percentileMs(std::vector<Clock::duration> samples, double p) {
    if (samples.empty()) {
        return 0;
    }
    const size_t rank = std::min(samples.size() - 1, static_cast<size_t>(p * samples.size()));
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(rank), samples.end());
    return std::chrono::duration<double, std::milli>(samples[rank]).count();
}

void BM_KeptAliveThroughput(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    LiveServer ours;
    const Probe probe = probeOf(ours.port());
    BareServer bare(probe.contentType, probe.body);
    double oursPerSecond = 0;
    double barePerSecond = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Turns of one second each, ours first, so a change of the machine's load meets both.
        for (int turn = 0; turn < 3; ++turn) {
            oursPerSecond +=
                static_cast<double>(hammer(ours.port(), probe.request, connections, 1s).size());
            barePerSecond +=
                static_cast<double>(hammer(bare.port(), probe.request, connections, 1s).size());
            ++rounds;
        }
    }
    state.counters["ours_per_s"] = oursPerSecond / rounds;
    state.counters["bare_per_s"] = barePerSecond / rounds;
    state.counters["ratio"] = oursPerSecond / barePerSecond;
}
BENCHMARK(BM_KeptAliveThroughput)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KeptAliveLatency(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    LiveServer ours;
    const Probe probe = probeOf(ours.port());
    BareServer bare(probe.contentType, probe.body);
    std::vector<Clock::duration> oursTimes;
    std::vector<Clock::duration> bareTimes;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            auto mine = hammer(ours.port(), probe.request, connections, 1s);
            oursTimes.insert(oursTimes.end(), mine.begin(), mine.end());
            auto theirs = hammer(bare.port(), probe.request, connections, 1s);
            bareTimes.insert(bareTimes.end(), theirs.begin(), theirs.end());
        }
    }
    state.counters["ours_p50_ms"] = percentileMs(oursTimes, 0.50);
    state.counters["ours_p99_ms"] = percentileMs(oursTimes, 0.99);
    state.counters["bare_p50_ms"] = percentileMs(bareTimes, 0.50);
    state.counters["bare_p99_ms"] = percentileMs(bareTimes, 0.99);
}
BENCHMARK(BM_KeptAliveLatency)
    ->Arg(256)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The request handler alone, in this process, for the same request: every reply takes one
// lock around the store, so 1 s over this is the most any transport could answer.
void BM_QueryUserScoreHandlerAlone(benchmark::State& state) {
    TempDir dir;
    Database db((dir.path() / "pelora-server.db").string());
    Store store(db, catalogue());
    RequestHandler handler(store, {100}, [] { return std::time(nullptr); });
    const nlohmann::json guest =
        nlohmann::json::parse(handler
                                  .handle("genUser.json", "application/x-www-form-urlencoded",
                                          formBody("{'clientVersion':7, 'platform':'ios'}"))
                                  .body);
    const std::string body =
        formBody("{'userToken':'" + guest["userToken"]["tokenValue"].get<std::string>() +
                 "', 'userId':" + std::to_string(guest["user"]["userId"].get<int64_t>()) + "}");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            handler.handle("queryUserScore.json", "application/x-www-form-urlencoded", body));
    }
    state.counters["ceiling_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueryUserScoreHandlerAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelora::server::testing

BENCHMARK_MAIN();
