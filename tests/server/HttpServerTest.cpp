#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/server/LiveServer.h"

namespace pelora::server::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kConfigQuery = "{'configId':'', 'configType':'MobileConfig'}";

bool isSuccess(const std::optional<std::string>& reply) {
    return reply && reply->starts_with("HTTP/1.1 200 ") &&
           reply->find("\"success\":true") != std::string::npos;
}

// Clients that open a request and then send one header line after another, never ending
// it; meanwhile one normal request waits for its answer. Single-threaded: every round
// feeds each slow client a line and looks for the answer for `pace`.
struct SlowClients {
    SlowClients(int port, int count) {
        for (int i = 0; i < count; ++i) {
            slow.push_back(std::make_unique<RawConnection>(port));
            slow.back()->send("POST /genUser.json HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
    }

    // The normal request's answer, or nullopt when it did not come within `limit`.
    std::optional<std::string> answerAmongThem(int port, std::chrono::milliseconds pace,
                                               std::chrono::milliseconds limit) {
        RawConnection normal(port);
        normal.send(postRequest("getSystemConfig.json", kConfigQuery));
        const auto deadline = Clock::now() + limit;
        int line = 0;
        while (Clock::now() < deadline) {
            for (auto& client : slow)
                client->send("X-Slow-" + std::to_string(line) + ": still typing\r\n");
            ++line;
            if (std::optional<std::string> reply = normal.receiveReply(pace))
                return reply;
        }
        return std::nullopt;
    }

    std::vector<std::unique_ptr<RawConnection>> slow;
};

TEST(HttpServer, ASlowClientIsCutOffAtTheRequestLimit) {
    HttpServer::Settings settings;
    settings.loopThreads = 1;
    settings.routeThreads = 1;
    settings.limits.request = 300ms;
    LiveServer server(settings);
    // More slow clients than threads, all ahead of the normal request.
    SlowClients clients(server.port(), 4);
    EXPECT_TRUE(isSuccess(clients.answerAmongThem(server.port(), 50ms, 10s)));
    for (auto& client : clients.slow)
        EXPECT_TRUE(client->closedWithin(5s));
}

TEST(HttpServer, ManySlowClientsLeaveWorkersForEveryoneElse) {
    LiveServer server;
    // With the default limits none of them is cut off yet (that takes 5 s), so the answer
    // can only come from a worker nobody holds.
    SlowClients clients(server.port(), 40);
    EXPECT_TRUE(isSuccess(clients.answerAmongThem(server.port(), 100ms, 2s)));
}

TEST(HttpServer, AKeptAliveConnectionGetsEachReplyWholeInItsFirstRead) {
    LiveServer server;
    RawConnection connection(server.port());
    for (int request = 1; request <= 5; ++request) {
        SCOPED_TRACE("request " + std::to_string(request));
        ASSERT_TRUE(connection.send(postRequest("getSystemConfig.json", kConfigQuery)));
        // Headers and body leave in one send, so the first read holds the body's end.
        const std::optional<std::string> first = connection.receiveOnce(5s);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(first->starts_with("HTTP/1.1 200 ")) << *first;
        EXPECT_TRUE(first->ends_with("}"))
            << "the first read ends with "
            << first->substr(first->size() - std::min<size_t>(80, first->size()));
    }
}

TEST(HttpServer, AClientThatWaitsForContinueGetsItBeforeSendingItsBody) {
    LiveServer server;
    RawConnection connection(server.port());
    const std::string request =
        postRequest("getSystemConfig.json", kConfigQuery, "Expect: 100-continue\r\n");
    const size_t headEnd = request.find("\r\n\r\n") + 4;
    ASSERT_TRUE(connection.send(request.substr(0, headEnd)));
    const std::optional<std::string> goOn = connection.receiveOnce(5s);
    ASSERT_TRUE(goOn.has_value()) << "no 100 Continue";
    EXPECT_TRUE(goOn->starts_with("HTTP/1.1 100 Continue\r\n")) << *goOn;
    ASSERT_TRUE(connection.send(request.substr(headEnd)));
    EXPECT_TRUE(isSuccess(connection.receiveReply(5s)));
}

TEST(HttpServer, AConnectionThatNeverSpeaksIsClosedAtTheFirstByteLimit) {
    HttpServer::Settings settings;
    settings.limits.firstByte = 300ms;
    settings.limits.idle = 10s;
    LiveServer server(settings);
    RawConnection silent(server.port());
    const auto opened = Clock::now();
    // One that speaks in time then waits under the idle limit, which is longer.
    RawConnection talking(server.port());
    ASSERT_TRUE(talking.send(postRequest("getSystemConfig.json", kConfigQuery)));
    EXPECT_TRUE(isSuccess(talking.receiveReply(5s)));
    EXPECT_TRUE(silent.closedWithin(5s));
    EXPECT_LT(Clock::now() - opened, 3s);
    EXPECT_FALSE(talking.closedWithin(600ms));
}

// Hundreds of connections that wait (silent ones, and long polls of the room channel) on a
// server of one loop thread and one route thread: the next request is answered at once.
TEST(HttpServer, WaitingConnectionsHoldNoThread) {
    HttpServer::Settings settings;
    settings.loopThreads = 1;
    settings.routeThreads = 1;
    LiveServer server(settings);
    RawConnection signIn(server.port());
    ASSERT_TRUE(signIn.send(postRequest("genUser.json", "{'clientVersion':7, 'platform':'ios'}")));
    const std::optional<std::string> guest = signIn.receiveReply(5s);
    ASSERT_TRUE(isSuccess(guest));
    const std::string body = guest->substr(guest->find("\r\n\r\n") + 4);
    const std::string token = nlohmann::json::parse(body)["userToken"]["tokenValue"];

    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 200; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(server.port()));
    }
    const std::string poll = "machineId=2001&userToken=" + token +
                             "&after=" + std::to_string(std::numeric_limits<int64_t>::max() / 2) +
                             "&wait=25";
    for (int i = 0; i < 200; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(
            waiting.back()->send("POST /room/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                 "application/x-www-form-urlencoded\r\nContent-Length: " +
                                 std::to_string(poll.size()) + "\r\n\r\n" + poll));
    }
    RawConnection normal(server.port());
    const auto asked = Clock::now();
    ASSERT_TRUE(normal.send(postRequest("getSystemConfig.json", kConfigQuery)));
    EXPECT_TRUE(isSuccess(normal.receiveReply(5s)));
    EXPECT_LT(Clock::now() - asked, 1s);
}

TEST(HttpServer, OversizedHeadersAndBodiesAreRefusedWithAReadableReply) {
    LiveServer server;
    struct Case {
        std::string name;
        std::string request;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"header fields past 8 KiB",
         "POST /genUser.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(9000, 'a') +
             "\r\nContent-Length: 0\r\n\r\n",
         "431"},
        {"a body past 1 MiB",
         "POST /genUser.json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
             std::to_string(2 * 1024 * 1024) + "\r\n\r\n",
         "413"},
        {"no HTTP at all", "hello there\r\n\r\n", "400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.send(c.request));
        const std::optional<std::string> reply = connection.receiveReply(5s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(reply->starts_with("HTTP/1.1 " + c.status + " ")) << *reply;
        EXPECT_NE(reply->find("\"success\":false"), std::string::npos) << *reply;
        EXPECT_TRUE(connection.closedWithin(5s));
    }
}

// Connections opened all at once, without waiting for each other: every one is
// established by the system at once, or nullopt for the one that was not within `wait`.
// A connection the listening queue has no room for has its opening dropped and waits for
// the system's retry, a second later at the earliest.
std::optional<std::vector<int>> openAtOnce(int port, int count, std::chrono::milliseconds wait) {
    std::vector<int> fds;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        fds.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS)
            break;
    }
    const auto deadline = Clock::now() + wait;
    bool all = static_cast<int>(fds.size()) == count;
    for (size_t i = 0; all && i < fds.size(); ++i) {
        pollfd entry{fds[i], POLLOUT, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        int error = 0;
        socklen_t length = sizeof error;
        all = ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) == 1 &&
              ::getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!all) {
        for (int fd : fds)
            ::close(fd);
        return std::nullopt;
    }
    return fds;
}

// Reads one reply's head from a non-blocking socket, up to `deadline`.
std::string replyHead(int fd, Clock::time_point deadline) {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// The loop takes every connection at once; what waits is the routes. With every route
// thread held (the handler's lock taken, which each route needs), hundreds of connections
// opened together are all established and each is answered once the routes are free.
TEST(HttpServer, ConnectionsQueueDeeplyWhileEveryRouteThreadIsBusy) {
    HttpServer::Settings settings;
    settings.loopThreads = 1;
    settings.routeThreads = 2;
    LiveServer server(settings);
    constexpr int kConnections = 300;
    std::optional<std::vector<int>> fds;
    {
        std::unique_lock held(server.handler().rooms().mutex());
        // Established at once, well before the first retry of a dropped opening.
        fds = openAtOnce(server.port(), kConnections, 700ms);
        ASSERT_TRUE(fds.has_value()) << "the queue turned connections away";
        const std::string request = postRequest("getSystemConfig.json", kConfigQuery);
        for (int fd : *fds)
            ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(request.size()));
        // Nothing is answered while the routes are held.
        EXPECT_EQ(replyHead(fds->front(), Clock::now() + 200ms), "");
    }

    const auto deadline = Clock::now() + 30s;
    int answered = 0;
    for (int fd : *fds) {
        answered += replyHead(fd, deadline).starts_with("HTTP/1.1 200 ") ? 1 : 0;
        ::close(fd);
    }
    EXPECT_EQ(answered, kConnections);
}

TEST(HttpServer, TheHealthCheckIsAnsweredWhileEveryRouteThreadIsBusy) {
    HttpServer::Settings settings;
    settings.loopThreads = 1;
    settings.routeThreads = 1;
    LiveServer server(settings);
    RawConnection check(server.port());
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Serving, so the rooms are not wanted by the server's start any more.
    check.send(request);
    ASSERT_TRUE(check.receiveReply(5s));
    std::unique_lock held(server.handler().rooms().mutex());
    // A write waits for the rooms, holding the only route thread.
    RawConnection busy(server.port());
    busy.send(postRequest("genUser.json", "{}"));
    EXPECT_EQ(busy.receiveReply(200ms), std::nullopt);
    check.send(request);
    const std::optional<std::string> reply = check.receiveReply(2s);
    ASSERT_TRUE(reply) << "the check waited behind the store";
    EXPECT_TRUE(reply->starts_with("HTTP/1.1 200 ")) << *reply;
    held.unlock();
    EXPECT_TRUE(busy.receiveReply(5s));
}

}  // namespace
}  // namespace pelora::server::testing
