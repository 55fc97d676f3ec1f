#include "server/Connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pelora::server {

namespace {

using std::chrono::milliseconds;

// How often a wait looks up from the socket to see whether the server is stopping.
constexpr milliseconds kStopCheck{100};
constexpr size_t kReadChunk = 4096;
constexpr size_t kWriteChunk = 256 * 1024;

void addressOf(int (*name)(int, sockaddr*, socklen_t*), socket_t sock, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (name(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) == 0) {
        ip = host;
    }
    if (address.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
}

}  // namespace

ConnectionStream::ConnectionStream(socket_t sock, const std::atomic<socket_t>& listener,
                                   const ConnectionLimits& limits)
    : sock_(sock), listener_(listener), limits_(limits) {}

bool ConnectionStream::waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
        // Only reading gives up when the server stops: a reply already made still goes out,
        // within its own limit.
        if ((events & POLLIN) && listener_ == INVALID_SOCKET) {
            return false;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        const auto slice = std::min(std::chrono::ceil<milliseconds>(left), kStopCheck);
        pollfd entry{sock_, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(slice.count()));
        if (ready > 0) {
            // Hang-ups and errors count as ready: the next recv or send says which.
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool ConnectionStream::awaitRequest() {
    if (failed_) {
        return false;
    }
    return inOffset_ < in_.size() || waitFor(POLLIN, Clock::now() + limits_.idle);
}

void ConnectionStream::beginRequest() {
    readDeadline_ = Clock::now() + limits_.request;
}

bool ConnectionStream::flush() {
    if (failed_) {
        return false;
    }
    const auto deadline = Clock::now() + limits_.write;
    size_t sent = 0;
    while (sent < out_.size()) {
        const ssize_t n =
            ::send(sock_, out_.data() + sent, out_.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                   waitFor(POLLOUT, deadline)) {
            continue;
        } else {
            failed_ = true;
            return false;
        }
    }
    out_.clear();
    return true;
}

bool ConnectionStream::is_readable() const {
    return !failed_ && (inOffset_ < in_.size() || waitFor(POLLIN, readDeadline_));
}

bool ConnectionStream::is_writable() const {
    return !failed_ && waitFor(POLLOUT, Clock::now() + limits_.write);
}

// 0 at the end of the stream, -1 on an error or once the request's time is up.
ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (failed_ || readFailed_) {
        return -1;
    }
    if (inOffset_ == in_.size()) {
        // Whatever was written must be out before waiting for an answer to it (a
        // "100 Continue", say).
        if (!flush()) {
            return -1;
        }
        in_.resize(kReadChunk);
        inOffset_ = 0;
        for (;;) {
            if (!waitFor(POLLIN, readDeadline_)) {
                in_.clear();
                readFailed_ = true;
                return -1;
            }
            const ssize_t n = ::recv(sock_, in_.data(), in_.size(), MSG_DONTWAIT);
            if (n > 0) {
                in_.resize(static_cast<size_t>(n));
                break;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            in_.clear();
            readFailed_ = n != 0;
            return n == 0 ? 0 : -1;
        }
    }
    const size_t taken = std::min(size, in_.size() - inOffset_);
    std::copy_n(in_.data() + inOffset_, taken, ptr);
    inOffset_ += taken;
    return static_cast<ssize_t>(taken);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    if (failed_) {
        return -1;
    }
    out_.append(ptr, size);
    // A large body (a resource pack, the web app's code) goes out as it is produced rather
    // than held whole in memory.
    if (out_.size() >= kWriteChunk && !flush()) {
        return -1;
    }
    return static_cast<ssize_t>(size);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    addressOf(::getpeername, sock_, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    addressOf(::getsockname, sock_, ip, port);
}

bool BoundedServer::setBacklog(int backlog) {
    const socket_t listener = svr_sock_;
    return listener != INVALID_SOCKET && ::listen(listener, backlog) == 0;
}

int BoundedServer::backlog() const {
    const socket_t listener = svr_sock_;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (listener == INVALID_SOCKET ||
        ::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        info.tcpi_state != TCP_LISTEN) {
        return -1;
    }
    // For a listening socket the kernel reports the accept queue's limit here.
    return static_cast<int>(info.tcpi_sacked);
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    // Replies are one send each, so nothing is gained by holding small segments back, and
    // with delayed acknowledgements holding them costs a request tens of milliseconds.
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    ConnectionStream stream(sock, svr_sock_, limits_);
    bool ok = false;
    for (size_t left = limits_.requestsPerConnection; left > 0; --left) {
        if (svr_sock_ == INVALID_SOCKET || !stream.awaitRequest()) {
            break;
        }
        stream.beginRequest();
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        ok = stream.flush() && ok;
        if (!ok || closed || stream.readFailed()) {
            break;
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace pelora::server
