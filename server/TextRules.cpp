/*
 * Checks and displays UTF-8 text through one shared decoder. forbiddenAt and shown both step by
 * the length decode returns and both ask forbidden(), so the display escapes whatever the check
 * refuses, plus the backslash. A length of 0 marks bytes that do not decode; each loop must handle
 * it before advancing, or it would stay at the same offset for good.
 */
#include "server/TextRules.h"

#include <cstdint>
#include <cstdio>

namespace pelora::server {

namespace {

bool forbidden(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The code point at `i` and its length in bytes; length 0: not UTF-8 there.
std::pair<uint32_t, size_t> decode(std::string_view text, size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t c = 0;
    if (byte < 0x80) {
        return {byte, 1};
    } else if ((byte & 0xE0) == 0xC0) {
        extra = 1;
        c = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
        extra = 2;
        c = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
        extra = 3;
        c = byte & 0x07;
    } else {
        return {0, 0};
    }
    // The last continuation byte sits at i + extra, so that index must exist: a three-byte lead at
    // 0 needs a size of at least 3.
    if (i + extra >= text.size()) {
        return {0, 0};
    }
    for (size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return {0, 0};
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Smallest value that needs each count of extra bytes. C0 80 decodes to 0, below 0x80, so this
    // overlong NUL is refused.
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return {0, 0};
    }
    return {c, extra + 1};
}

}  // namespace

std::optional<size_t> TextRules::forbiddenAt(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto [c, length] = decode(text, i);
        if (length == 0 || forbidden(c)) {
            return i;
        }
        i += length;
    }
    return std::nullopt;
}

std::string TextRules::shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (size_t i = 0; i < text.size();) {
        const auto [c, length] = decode(text, i);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += escape;
            // Skips one byte only, so a good character right after a broken lead is still decoded.
            ++i;
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (forbidden(c)) {
            if (c < 0x80) {
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            } else {
                std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
            }
            out += escape;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

// Counts the bytes that are not continuations, without validating: C3 A9 is one character.
size_t TextRules::characters(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text) {
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

}  // namespace pelora::server
