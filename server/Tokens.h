#pragma once

#include <string>
#include <string_view>

namespace pelora::server {

// User tokens: 128 random bits from the kernel, written as 32 hex digits. The
// database keeps only each token's SHA-256 digest, so a copied database file does
// not hand out working sign-ins.
class Tokens {
  public:
    static std::string generate();
    static std::string digest(std::string_view token);
};

}  // namespace pelora::server
