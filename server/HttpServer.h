#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <httplib.h>

#include "server/Connection.h"
#include "server/PackStore.h"
#include "server/RequestHandler.h"
#include "server/WebRoot.h"

namespace pelora::server {

// The HTTP face of the server: POST /<endpoint file name> goes to the request
// handler, POST /room/<action> to its room channel, POST /sandbox/confirm and
// /sandbox/authorize to the payment and WeChat sandbox, GET /online_zww_api/payOther is the
// pay-for-another page (with the POST of its orders beside it), GET /pictures/<name>.png serves a
// doll picture, the file routes serve the resource packs and the web app (FileRoutes.h), and
// everything else gets a JSON failure, so every answer the app can meet has the common reply
// members.
class HttpServer {
  public:
    // Bodies above this are refused by the HTTP layer unread; between the handler's
    // own cap and this one the handler refuses them with a readable reply.
    static constexpr size_t kHardBodyLimit = 1024 * 1024;

    struct Settings {
        ConnectionLimits limits;
        // Each open connection holds a worker while it lives, idle ones too, so there are
        // enough for every player at once (a lobby opens one for each of its pictures, a
        // room reader one more for its long poll), with room for slow clients: with 128, a
        // load of 200 players timed out at sign-in.
        size_t workers = 512;
        // New connections the system holds until the accepting thread takes them: when many
        // players open theirs at once, a short queue turns some away.
        int backlog = 1024;
        // Added to every reply of the endpoints, the room channel and the sandbox, half
        // before the request is handled and half after, as a slow network would; the
        // worker waits without holding the handler's lock.
        std::chrono::milliseconds latency{0};
        // The update server's side and the web app (see FileRoutes.h); none: not served.
        const PackStore* packs = nullptr;
        WebRoot* webRoot = nullptr;
    };

    HttpServer(RequestHandler& handler, std::string picturesDir);
    HttpServer(RequestHandler& handler, std::string picturesDir, Settings settings);

    // Binds `host`:`port` (0 picks a free port) and returns the port. Throws.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when serving failed.
    bool run();
    // Safe from any thread; returns whether the server was running to be stopped. It ends
    // the handler's long polls for good: a stopped server is not started again.
    bool stop();

    std::chrono::steady_clock::time_point lastActivity() const;
    // The depth of the listening socket's queue as the system set it; -1 before bind().
    int backlog() const { return server_.backlog(); }

  private:
    RequestHandler& handler_;
    std::string picturesDir_;
    Settings settings_;
    BoundedServer server_;
    std::atomic<std::chrono::steady_clock::rep> lastActivity_;
    std::mutex lagMutex_;
    std::condition_variable lagEnded_;
    bool stopping_ = false;

    enum class Route { Endpoint, Room, Confirm, Authorize, PayOtherOrder };

    void touch();
    // Waits `by`, or less when the server stops.
    void lag(std::chrono::milliseconds by);
    void answer(const httplib::Request& req, const std::string& body, Route route,
                httplib::Response& res);
    static void send(const RequestHandler::Response& out, httplib::Response& res);
};

}  // namespace pelora::server
