#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <httplib.h>

namespace pelora::server {

// How long a connection may take over each part of its life.
struct ConnectionLimits {
    // From the first byte of a request to the last byte of its body. A client that trickles
    // its headers in is cut off here, however steadily it trickles.
    std::chrono::milliseconds request{5'000};
    // To hand a reply to the network, or each 256 KiB of a larger one (a download keeps
    // going as long as the client keeps taking it).
    std::chrono::milliseconds write{5'000};
    // How long a kept-alive connection waits for its next request.
    std::chrono::milliseconds idle{5'000};
    // Requests on one connection before the server closes it.
    size_t requestsPerConnection = 100;
};

// One accepted connection as the HTTP library reads and writes it. Reading waits only as
// long as the request's time limit allows, and what the library writes is kept until the
// reply is complete (or the library next wants to read, or 256 KiB have gathered), so
// headers and body leave in one send and never wait for each other's acknowledgement.
class ConnectionStream final : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    // `listener` is the server's listening socket; once it is closed (the server stops),
    // every wait ends at once.
    ConnectionStream(socket_t sock, const std::atomic<socket_t>& listener,
                     const ConnectionLimits& limits);

    // Waits up to the idle limit for the next request to begin; false when none does.
    bool awaitRequest();
    // Starts the request's clock.
    void beginRequest();
    // Sends what was written; false when it could not all go within the write limit.
    bool flush();
    // Whether a read failed or ran out of time. The library still answers such a request
    // (with a 400), but where the next one would start is anyone's guess, so the
    // connection ends there.
    bool readFailed() const { return readFailed_; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

  private:
    // Polls for `events` until `deadline`, a slice at a time so a stopping server is
    // noticed soon.
    bool waitFor(short events, Clock::time_point deadline) const;

    socket_t sock_;
    const std::atomic<socket_t>& listener_;
    const ConnectionLimits limits_;
    Clock::time_point readDeadline_;
    std::string in_;
    size_t inOffset_ = 0;
    std::string out_;
    bool failed_ = false;
    bool readFailed_ = false;
};

// httplib::Server with its connection loop replaced by one over ConnectionStream: the
// library's own gives each read its time-out afresh, so a slow client holds a worker for
// as long as it keeps sending, and it writes headers and body apart.
class BoundedServer final : public httplib::Server {
  public:
    explicit BoundedServer(const ConnectionLimits& limits) : limits_(limits) {}

    // Re-listens on the bound socket with a deeper queue of connections waiting to be
    // accepted (the library's is fixed at five). Call after binding.
    bool setBacklog(int backlog);
    // The queue depth the system actually gives the listening socket (it may cap what
    // was asked), or -1 when not listening.
    int backlog() const;

  private:
    bool process_and_close_socket(socket_t sock) override;

    const ConnectionLimits limits_;
};

}  // namespace pelora::server
