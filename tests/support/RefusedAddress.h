#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace pelora::test {

// A loopback address that refuses every connection while the object lives: a socket bound to
// a port the system picked and never listening. Nothing else can take the port meanwhile, so
// the refusal does not depend on what this machine runs (port 9 may well answer somewhere).
class RefusedAddress {
  public:
    RefusedAddress() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = 0;
        socklen_t size = sizeof at;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            if (fd_ >= 0)
                ::close(fd_);
            throw std::runtime_error("RefusedAddress: no loopback port to bind");
        }
        port_ = ntohs(at.sin_port);
    }
    ~RefusedAddress() { ::close(fd_); }
    RefusedAddress(const RefusedAddress&) = delete;
    RefusedAddress& operator=(const RefusedAddress&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT", without a trailing slash.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_;
    int port_ = 0;
};

}  // namespace pelora::test
