#pragma once

// The event loop's side of HttpServer, shared by its HTTP sessions and room sockets. Only
// the server's own sources include this.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server/HttpServer.h"

namespace pelora::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// An open connection the server can ask to close when it stops.
class Connection {
  public:
    virtual ~Connection() = default;
    // Safe from any thread: the connection closes on its own strand, after a reply it is
    // making has gone out.
    virtual void stop() = 0;
};

struct HttpServer::Impl {
    Impl(RequestHandler& handler, RouteTable routes, Settings settings);

    RequestHandler& handler;
    const RouteTable routes;
    const Settings settings;
    net::io_context loop;
    net::thread_pool routePool;
    tcp::acceptor acceptor;
    net::steady_timer acceptRetry;
    std::unique_ptr<net::steady_timer> drainTimer;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<std::chrono::steady_clock::rep> lastActivity;

    using Strand = net::strand<net::io_context::executor_type>;
    // The strand of one room's sockets: a state tick reaches all of them in one job there,
    // writing to each without a hand-over.
    Strand roomStrand(int64_t machineId);

    void touch();
    void accept();
    // Waits for every connection to close, and past `giveUp` ends the loop anyway.
    void drain(std::chrono::steady_clock::time_point giveUp);
    void add(Connection* key, std::weak_ptr<Connection> connection);
    void remove(Connection* key);
    size_t count() const;
    void stopAll();

  private:
    mutable std::mutex connectionsMutex_;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
    std::unordered_map<int64_t, Strand> roomStrands_;
};

// Takes over a connection whose request asked for the room socket and was checked: accepts
// the upgrade and streams the room until either side closes.
void openRoomSocket(HttpServer::Impl& server, beast::tcp_stream stream,
                    http::request<http::string_body> request,
                    RequestHandler::RoomSocketRequest room);

}  // namespace pelora::server
