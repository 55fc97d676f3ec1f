/*
 * Shared helpers for the server tests: a catalogue loaded on first use, an encoder for form bodies
 * and a temporary folder tied to an object's life.
 */
#include "tests/server/ServerTestSupport.h"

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
    // Bytes are read unsigned so that the shift gives an index from 0 to 15: 娃, bytes E5 A8 83,
    // becomes %E5%A8%83.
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
        // False means the name is taken, so another random one is tried.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace pelora::server::testing
