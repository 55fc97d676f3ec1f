#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/evp.h>

namespace pelora::server {

// A SHA-256 digest fed a piece at a time, so that a large file is never held whole.
class Sha256 {
  public:
    Sha256();

    // False when the digest could not be set up; then nothing else may be called.
    bool ready() const { return context_ != nullptr; }

    void add(const char* data, size_t size);
    // The digest of all added, in lowercase hex; ends the digest.
    std::string hex();

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

}  // namespace pelora::server
