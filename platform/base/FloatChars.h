#pragma once

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace pelora {

// std::from_chars for floating point, where the standard library lacks it (the web
// build's libc++): the same rules, a number in the plain "general" form starting at
// `first` (no blanks, no plus, no hexadecimal), read whatever the locale.
template <class Float>
std::from_chars_result floatFromChars(const char* first, const char* last, Float& value) {
#if defined(__cpp_lib_to_chars)
    return std::from_chars(first, last, value);
#else
    const std::string text(first, last);
    const char* start = text.c_str();
    const bool negative = !text.empty() && text[0] == '-';
    const char* digits = start + (negative ? 1 : 0);
    const bool refused = text.empty() || *digits == '\0' || *digits == '+' || *digits == '-' ||
                         *digits == ' ' || *digits == '\t' || *digits == '\n' || *digits == '\r' ||
                         *digits == '\f' || *digits == '\v' ||
                         (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'));
    if (refused) {
        return {first, std::errc::invalid_argument};
    }
    char* end = nullptr;
    errno = 0;
    Float read = 0;
    if constexpr (sizeof(Float) == sizeof(float)) {
        read = std::strtof(start, &end);
    } else {
        read = static_cast<Float>(std::strtod(start, &end));
    }
    if (end == start) {
        return {first, std::errc::invalid_argument};
    }
    const char* stop = first + (end - start);
    if (errno == ERANGE) {
        return {stop, std::errc::result_out_of_range};
    }
    value = read;
    return {stop, std::errc()};
#endif
}

// std::to_chars's shortest form for floating point where the library lacks it: the fewest
// significant digits that read back as the same number.
template <class Float>
std::to_chars_result floatToChars(char* first, char* last, Float value) {
#if defined(__cpp_lib_to_chars)
    return std::to_chars(first, last, value);
#else
    constexpr int kMostDigits = sizeof(Float) == sizeof(float) ? 9 : 17;
    char text[64];
    for (int digits = 1; digits <= kMostDigits; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        const Float back = sizeof(Float) == sizeof(float)
                               ? static_cast<Float>(std::strtof(text, nullptr))
                               : static_cast<Float>(std::strtod(text, nullptr));
        if (back == value || digits == kMostDigits) {
            break;
        }
    }
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(last - first)) {
        return {last, std::errc::value_too_large};
    }
    std::memcpy(first, text, length);
    return {first + length, std::errc()};
#endif
}

}  // namespace pelora
