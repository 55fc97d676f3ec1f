/*
 * Splits UTF-8 into characters for counting, cleaning and cutting. Three of the functions step
 * forward with characterLength(), while utf8DropLast() walks back from the end without validating.
 * The functions returning a view point into the caller's bytes, which must outlive the result.
 */
#include "native/desktop/Utf8.h"

#include <cstdint>

namespace pelora {

namespace {

// The byte length of the well-formed character at the front of `text`, or 0 when there is
// none (overlong forms, surrogates and values past U+10FFFF are not characters).
size_t characterLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    uint32_t value = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E4 B8 AD starts as 0x4, becomes 0x138 and ends as
        // 0x4E2D.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Indexed by byte length, this is the smallest value needing that many bytes. C0 80 decodes to
    // 0 in two bytes, below 0x80, so it is refused.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

size_t utf8Length(std::string_view text) {
    size_t count = 0;
    while (!text.empty()) {
        const size_t length = characterLength(text);
        // A malformed byte counts as one character, and stepping over it guarantees that the loop
        // ends.
        text.remove_prefix(length == 0 ? 1 : length);
        ++count;
    }
    return count;
}

std::string utf8Sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t length = characterLength(text);
        if (length == 0) {
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

std::string_view utf8Prefix(std::string_view text, size_t count) {
    size_t bytes = 0;
    for (size_t i = 0; i < count && bytes < text.size(); ++i) {
        const size_t length = characterLength(text.substr(bytes));
        bytes += length == 0 ? 1 : length;
    }
    return text.substr(0, bytes);
}

std::string_view utf8DropLast(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        // For "a" followed by a three-byte character, end goes from 4 to 1, where the lead byte
        // stops it, leaving "a".
        --end;
        // Stop at the first byte that does not continue a character.
        if ((static_cast<uint8_t>(text[end]) & 0xC0) != 0x80) {
            break;
        }
    }
    return text.substr(0, end);
}

}  // namespace pelora
