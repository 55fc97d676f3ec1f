/*
 * Turns a form body into text the handlers can use, either one required field or a map of them
 * all. Both entry points check the size first, then the content type, then split the raw body at
 * "&" and "=", and only then decode the parts and check them as UTF-8. Splitting must come before
 * decoding, since an escaped "&" or "=" belongs to the value. A failed check throws RequestError,
 * so no partial result is returned.
 */
#include "server/FormBody.h"

#include <cctype>
#include <cstdint>
#include <optional>

#include "server/Envelope.h"

namespace pelora::server {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isFormContentType(std::string_view contentType) {
    // Parameters after a semicolon, such as a charset, do not count; without one, find gives npos
    // and substr keeps the whole text.
    std::string_view mime = contentType.substr(0, contentType.find(';'));
    while (!mime.empty() && mime.back() == ' ') {
        mime.remove_suffix(1);
    }
    static constexpr std::string_view kForm = "application/x-www-form-urlencoded";
    if (mime.size() != kForm.size()) {
        return false;
    }
    for (size_t i = 0; i < mime.size(); ++i) {
        // tolower is undefined for negative values, hence the cast; only this side is lowered
        // because kForm is already lower case.
        if (std::tolower(static_cast<unsigned char>(mime[i])) != kForm[i]) {
            return false;
        }
    }
    return true;
}

std::string notAForm(std::string_view contentType) {
    // The client's own text is quoted in the error message, so it is cut to 60 bytes and stripped
    // of control characters.
    std::string named(contentType.substr(0, contentType.find(';')).substr(0, 60));
    std::erase_if(named, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    return "the request body must be a form (application/x-www-form-urlencoded), not " +
           (named.empty() ? std::string("a body without a content type") : "'" + named + "'");
}

}  // namespace

std::string FormBody::percentDecode(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // A digit past the end counts as -1, so a body ending in "%" or "%4" is refused
            // without reading beyond it. For "%41" the digits are 4 and 1, which give 65, the
            // letter A.
            int hi = i + 1 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
            int lo = i + 2 < encoded.size() ? hexValue(encoded[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                throw RequestError("the form body has a % not followed by two hex digits",
                                   RequestError::kBadRequest, 400);
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool FormBody::isUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t codePoint = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            extra = 1;
            codePoint = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            extra = 2;
            codePoint = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            extra = 3;
            codePoint = byte & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index must lie inside the text; a
        // sequence cut off at the end is refused here.
        if (i + extra >= text.size()) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // The table is indexed by the number of continuation bytes. C0 80 decodes to 0, below the
        // 0x80 that a two-byte form must reach, so it is refused.
        if (codePoint < kMinimum[extra] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string FormBody::requestData(std::string_view contentType, std::string_view body) {
    if (body.size() > kMaxBodyBytes) {
        throw RequestError("the request body is larger than " + std::to_string(kMaxBodyBytes) +
                           " bytes");
    }
    if (!isFormContentType(contentType)) {
        throw RequestError(notAForm(contentType) + " with a requestData field",
                           RequestError::kBadRequest, 415);
    }
    std::optional<std::string> data;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        std::string_view pair = body.substr(start, end - start);
        size_t eq = pair.find('=');
        // The name is decoded before it is compared, so "request%44ata" matches too. Other fields
        // are passed over with their values left undecoded.
        if (!pair.empty() && eq != std::string_view::npos &&
            percentDecode(pair.substr(0, eq)) == "requestData") {
            // The optional tells an empty value from a missing field, so
            // "requestData=&requestData=x" is refused as a repeat.
            if (data) {
                throw RequestError("the form has more than one requestData field");
            }
            data = percentDecode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    if (!data) {
        throw RequestError("the form has no requestData field");
    }
    // The check has to follow decoding, because escapes can spell any byte sequence.
    if (!isUtf8(*data)) {
        throw RequestError("requestData is not valid UTF-8 text", RequestError::kBadRequest, 400);
    }
    return *data;
}

std::map<std::string, std::string> FormBody::fields(std::string_view contentType,
                                                    std::string_view body) {
    if (body.size() > kMaxBodyBytes) {
        throw RequestError("the request body is larger than " + std::to_string(kMaxBodyBytes) +
                           " bytes");
    }
    if (!isFormContentType(contentType)) {
        throw RequestError(notAForm(contentType), RequestError::kBadRequest, 415);
    }
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        std::string_view pair = body.substr(start, end - start);
        // Moving on before the empty check matters: the continue below would otherwise loop
        // forever on "a=1&&b=2".
        start = end + 1;
        if (pair.empty()) {
            continue;
        }
        size_t eq = pair.find('=');
        std::string name = percentDecode(pair.substr(0, eq));
        // A field without "=" is kept with an empty value, its name being the whole pair.
        std::string value =
            eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        if (!isUtf8(name) || !isUtf8(value)) {
            throw RequestError("the form field '" + name + "' is not valid UTF-8 text",
                               RequestError::kBadRequest, 400);
        }
        if (value.size() > Envelope::kMaxFieldBytes) {
            throw RequestError("the form field '" + name + "' is longer than " +
                               std::to_string(Envelope::kMaxFieldBytes) + " bytes");
        }
        // emplace leaves an existing entry alone and reports false. The name may have been moved
        // from by then, so the message decodes it again.
        if (!out.emplace(std::move(name), std::move(value)).second) {
            throw RequestError("the form has more than one field '" +
                               percentDecode(pair.substr(0, eq)) + "'");
        }
    }
    return out;
}

}  // namespace pelora::server
