#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace pelora::test {

// A port on 127.0.0.1 that nothing listens on.
inline int unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// An HTTP(S) server on 127.0.0.1 at a free port, serving on its own thread for as long as
// the object lives. It listens before the constructor returns, so it can be stopped at
// once. Routes are added on server() before the first request is sent.
class LocalServer {
  public:
    explicit LocalServer(
        std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
        std::string scheme = "http")
        : server_(std::move(server)), scheme_(std::move(scheme)) {
        // Kept-alive connections each hold a worker of the server's pool; a roomy pool lets
        // a test hold some requests open while others go through.
        server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
        // The library listens with a backlog of 5 (built into Debian's libcpp-httplib). A
        // test that opens a few dozen connections at once overflows it, the kernel drops the
        // connects past it, and a client tries again only after 1 s and 3 s: on a loaded
        // machine a connect then runs out its time and the test sees a network error that no
        // server caused. The socket listens again with the system's full backlog.
        int listening = -1;
        server_->set_socket_options([&listening](socket_t socket) {
            httplib::default_socket_options(socket);
            listening = socket;
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ < 0)
            throw std::runtime_error("LocalServer: cannot bind a port on 127.0.0.1");
        if (::listen(listening, SOMAXCONN) != 0)
            throw std::runtime_error("LocalServer: cannot widen the listening backlog");
        server_->set_socket_options(httplib::default_socket_options);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() only ends a server that is already listening: one stopped earlier would
        // go on to accept for ever and its destructor's join would never return.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_->is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                server_->stop();
                thread_.detach();
                throw std::runtime_error("LocalServer: the server did not start within 10 s");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    ~LocalServer() {
        server_->stop();
        thread_.join();
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    httplib::Server& server() { return *server_; }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace pelora::test
