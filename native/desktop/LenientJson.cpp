#include "native/desktop/LenientJson.h"

#include <string>

#include "platform/storage/JsonReader.h"

namespace pelora {

namespace {

// Appends a single-quoted text (opening quote at `i`) as a double-quoted JSON text and returns
// the index just past its closing quote, or npos when it never closes.
size_t convertSingleQuoted(std::string_view text, size_t i, std::string& out) {
    out += '"';
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {
            out += '"';
            return i + 1;
        }
        if (c == '\\') {
            if (i + 1 >= text.size()) {
                return std::string_view::npos;
            }
            const char next = text[++i];
            if (next == '\'') {
                out += '\'';
            } else {
                // Every other escape means what it means in JSON.
                out += '\\';
                out += next;
            }
            continue;
        }
        if (c == '"') {
            out += "\\\"";
            continue;
        }
        out += c;
    }
    return std::string_view::npos;
}

// Copies a double-quoted JSON text (opening quote at `i`) unchanged.
size_t copyDoubleQuoted(std::string_view text, size_t i, std::string& out) {
    out += '"';
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        out += c;
        if (c == '\\') {
            if (i + 1 >= text.size()) {
                return std::string_view::npos;
            }
            out += text[++i];
        } else if (c == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<nlohmann::json> parseLenientJson(std::string_view text) {
    std::string normal;
    normal.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'') {
            i = convertSingleQuoted(text, i, normal);
        } else if (c == '"') {
            i = copyDoubleQuoted(text, i, normal);
        } else {
            normal += c;
            ++i;
        }
        if (i == std::string_view::npos) {
            return std::nullopt;
        }
    }
    nlohmann::json value = readJson(normal);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace pelora
