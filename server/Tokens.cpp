/*
 * Draws random bytes for a token and hashes token text with SHA-256, both written out by one
 * helper as lowercase hex.
 */
#include "server/Tokens.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <stdexcept>

namespace pelora::server {

namespace {

std::string toHex(const unsigned char* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first, so 0x4F gives "4f" and 0x0A keeps its zero as "0a".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::string Tokens::generate() {
    std::array<unsigned char, 16> bytes{};
    std::ifstream random("/dev/urandom", std::ios::binary);
    // A short read also fails here, so no token is built from bytes left zero.
    if (!random.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        throw std::runtime_error("cannot read /dev/urandom for a user token");
    }
    return toHex(bytes.data(), bytes.size());
}

std::string Tokens::digest(std::string_view token) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
    unsigned int size = 0;
    if (EVP_Digest(token.data(), token.size(), hash.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    // The buffer fits the largest digest; only the 32 bytes written are converted, giving 64
    // digits.
    return toHex(hash.data(), size);
}

}  // namespace pelora::server
