#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace pelora::fuzz {

// How deeply a JSON text nests its arrays and objects, read from the characters alone
// (brackets inside strings do not count), so an oracle can tell a document too deep to
// build before building it.
inline size_t jsonNesting(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool quoted = false, escaped = false;
    for (char c : text) {
        if (quoted) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace pelora::fuzz
