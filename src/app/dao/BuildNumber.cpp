/*
 * Trims spaces and tabs from both ends of the text, drops a leading plus and accepts the rest only
 * if all of it is one 64-bit decimal integer.
 */
#include "src/app/dao/BuildNumber.h"

#include <charconv>

namespace pelora {

std::optional<int64_t> parseBuildNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "1.2" stops at the dot and " +42 " gives 42.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace pelora
