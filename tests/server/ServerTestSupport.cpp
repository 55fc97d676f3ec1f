/*
 * These are shared helpers for the server tests: a catalogue loaded once per program, a form
 * encoder, a scratch folder that lives as long as its object, and a search for an unused port.
 * When no folder or port can be had they throw, so a test stops at the cause.
 */
#include "tests/server/ServerTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

namespace pelora::server::testing {

const Catalogue& catalogue() {
    static const Catalogue loaded = Catalogue::load(Catalogue::defaultPath());
    return loaded;
}

std::string formBody(std::string_view data) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "requestData=";
    // The byte is read unsigned because a negative char would index kHex out of range; 0xE4 gives
    // 14 and 4, so %E4.
    for (unsigned char c : data) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("pelora-server-test-" + std::to_string(random()));
        // A false result means the name is taken. Another is drawn, so the destructor never
        // deletes a folder this object did not make.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("no socket for a free port");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose, and getsockname reads the choice back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace pelora::server::testing
