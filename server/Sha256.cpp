/*
 * Computes a SHA-256 digest with OpenSSL's EVP calls, from the set-up in the constructor through
 * any number of add calls to one closing hex.
 */
#include "server/Sha256.h"

#include <array>

namespace pelora::server {

Sha256::Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        // A null context is what makes ready() false.
        context_.reset();
    }
}

void Sha256::add(const char* data, size_t size) {
    EVP_DigestUpdate(context_.get(), data, size);
}

std::string Sha256::hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: byte 0xAF gives "a", then "f".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

}  // namespace pelora::server
