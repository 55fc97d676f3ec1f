#include "src/app/dao/BareNumber.h"

#include <charconv>

namespace pelora {

std::optional<int64_t> BareNumber::parse(std::string_view text) {
    // from_chars accepts a leading minus but no plus and no spaces, which is exactly the
    // number form the envelope may carry; it also refuses values beyond 64 bits.
    if (text.empty()) {
        return std::nullopt;
    }
    int64_t number = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return number;
}

}  // namespace pelora
