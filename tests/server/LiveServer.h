#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/Database.h"
#include "server/HttpServer.h"
#include "server/RequestHandler.h"
#include "server/Store.h"
#include "tests/server/ServerTestSupport.h"

namespace pelora::server::testing {

// The demo server's HTTP face in this process, on a fresh database, listening on 127.0.0.1
// before the constructor returns; the destructor stops it and waits for it.
class LiveServer {
  public:
    explicit LiveServer(HttpServer::Settings settings = {})
        : db_((dir_.path() / "pelora-server.db").string()),
          store_(db_, catalogue()),
          handler_(store_, {100}, [] { return std::time(nullptr); }),
          http_(handler_, dir_.path().string(), settings) {
        port_ = http_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] {
            http_.run();
            finished_ = true;
        });
    }

    ~LiveServer() {
        // A stop asked before run() has started serving is not heard; ask until it is.
        while (!finished_ && !http_.stop())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        thread_.join();
    }

    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    int port() const { return port_; }
    HttpServer& http() { return http_; }
    RequestHandler& handler() { return handler_; }

  private:
    TempDir dir_;
    Database db_;
    Store store_;
    RequestHandler handler_;
    HttpServer http_;
    int port_ = 0;
    std::atomic<bool> finished_ = false;
    std::thread thread_;
};

// A client socket that says exactly what it is told: one send per call, nothing held back.
class RawConnection {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error("no socket");
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        }
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the server has closed its side.
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // What one read gives once something has arrived; nullopt when nothing came within
    // `wait`, "" when the server closed the connection.
    std::optional<std::string> receiveOnce(std::chrono::milliseconds wait) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0)
            return std::nullopt;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
    }

    // One whole reply (headers, and as many body bytes as Content-Length says); nullopt when
    // it did not all come within `wait` or the connection closed first.
    std::optional<std::string> receiveReply(std::chrono::milliseconds wait) {
        const auto deadline = Clock::now() + wait;
        while (true) {
            const size_t headEnd = pending_.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const size_t length = contentLength(pending_.substr(0, headEnd));
                const size_t total = headEnd + 4 + length;
                if (pending_.size() >= total) {
                    std::string reply = pending_.substr(0, total);
                    pending_.erase(0, total);
                    return reply;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            std::optional<std::string> more = receiveOnce(left);
            if (!more || more->empty())
                return std::nullopt;
            pending_ += *more;
        }
    }

    // Whether the server closes the connection within `wait`, whatever it sends first.
    bool closedWithin(std::chrono::milliseconds wait) {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            std::optional<std::string> got = receiveOnce(left);
            if (got && got->empty())
                return true;
        }
        return false;
    }

  private:
    static size_t contentLength(const std::string& head) {
        const std::string name = "\r\nContent-Length: ";
        const size_t at = head.find(name);
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + name.size()));
    }

    int fd_ = -1;
    std::string pending_;
};

// A POST of `data` to `endpoint` as the app sends it, in one piece.
inline std::string postRequest(const std::string& endpoint, const std::string& data,
                               const std::string& extraHeaders = "") {
    const std::string body = formBody(data);
    return "POST /" + endpoint +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace pelora::server::testing
