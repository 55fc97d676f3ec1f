#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "server/PackStore.h"
#include "server/RequestHandler.h"
#include "server/Routes.h"
#include "server/WebRoot.h"

namespace pelora::server {

// How long a connection may take over each part of its life.
struct ConnectionLimits {
    // From the connection's opening to its first byte: a client that connects and says
    // nothing is let go here.
    std::chrono::milliseconds firstByte{5'000};
    // From the first byte of a request to the last byte of its body. A client that trickles
    // its headers in is cut off here, however steadily it trickles.
    std::chrono::milliseconds request{5'000};
    // To hand a whole reply to the network.
    std::chrono::milliseconds write{5'000};
    // How long a kept-alive connection waits for its next request.
    std::chrono::milliseconds idle{5'000};
    // Requests on one connection before the server closes it.
    size_t requestsPerConnection = 100;
};

// The HTTP and WebSocket face of the server on one port: the routes of a RouteTable
// (demoRoutes() unless given), and GET /room/socket, the room socket. Everything else gets
// a JSON failure, so every answer the app can meet has the common reply members.
//
// One event loop, run by a few threads, holds every connection: a connection that waits
// (idle, in a long poll, a room socket) holds no thread. Routes run on a small pool of
// their own, since the store blocks.
class HttpServer {
  public:
    // Bodies above this are refused unread; between the handler's own cap and this one the
    // handler refuses them with a readable reply.
    static constexpr size_t kHardBodyLimit = 1024 * 1024;
    // The request line and header fields together.
    static constexpr size_t kHeaderLimit = 8 * 1024;

    struct Settings {
        ConnectionLimits limits;
        // Threads running the event loop; 0: half the cores, 2 to 8. Every hand-over to the
        // route pool and back wakes a loop thread, and on a shared machine the more of them
        // wait, the longer a wake-up takes: with one per core (15) 16 kept-alive connections
        // were answered half as often, while 10,000 room sockets missed frames with 3.
        size_t loopThreads = 0;
        // Threads running routes. Endpoints take one lock around the store, so more would
        // only wait for it; files and the lock's waits overlap on a few.
        size_t routeThreads = 4;
        // New connections the system holds until the loop takes them: when many players
        // open theirs at once, a short queue turns some away.
        int backlog = 1024;
        // Added to every reply of the endpoints, the room channel and the sandbox, half
        // before the request is handled and half after, as a slow network would; the wait
        // is a timer, holding neither a thread nor the handler's lock.
        std::chrono::milliseconds latency{0};
        // The update server's side and the web app (see FileRoutes.h); none: not served.
        const PackStore* packs = nullptr;
        WebRoot* webRoot = nullptr;
    };

    HttpServer(RequestHandler& handler, std::string picturesDir);
    HttpServer(RequestHandler& handler, std::string picturesDir, Settings settings);
    HttpServer(RequestHandler& handler, RouteTable routes, Settings settings);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds `host`:`port` (0 picks a free port) and returns the port. Throws.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when serving failed.
    bool run();
    // Safe from any thread; returns whether the server was running to be stopped. It ends
    // the handler's long polls for good: a stopped server is not started again. Replies
    // being made still go out; idle connections and room sockets close.
    bool stop();

    std::chrono::steady_clock::time_point lastActivity() const;
    // The depth of the listening socket's queue as the system set it; -1 before bind().
    int backlog() const;
    // Connections open now, room sockets included (for tests).
    size_t connections() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelora::server
