#include "server/Tokens.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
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

// Fetched once: a digest that names EVP_sha256() fetches it again each time, which costs
// more than hashing a token.
const EVP_MD* sha256() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) {
        throw std::runtime_error("no SHA-256 in this OpenSSL");
    }
    return md;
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
    // Every request's token is hashed: one context a thread, set up again for each.
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
        EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
    unsigned int size = 0;
    if (!context || EVP_DigestInit_ex2(context.get(), sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), token.data(), token.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), hash.data(), &size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return toHex(hash.data(), size);
}

}  // namespace pelora::server
