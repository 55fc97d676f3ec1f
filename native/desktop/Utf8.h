#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelora {

// Typed text is counted in characters (code points), never in bytes: a limit of 10 allows
// ten Chinese characters as well as ten Latin letters.

// The number of characters of well-formed UTF-8 text.
size_t utf8Length(std::string_view text);
// `text` with every byte that is not part of a well-formed character dropped.
std::string utf8Sanitize(std::string_view text);
// The first `count` characters of well-formed text.
std::string_view utf8Prefix(std::string_view text, size_t count);
// Well-formed text without its last character (empty stays empty).
std::string_view utf8DropLast(std::string_view text);

}  // namespace pelora
