#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::server {

// What may stand in a text a person typed (a name, a memo, a reason, a chat line), and how
// stored text is shown to an operator. A typed text is one line of characters that print:
// no C0 or C1 control (NUL, ESC, CR, LF, ...), no DEL, and none of the characters that move
// or reorder what follows them on a screen (the line and paragraph separators, the
// direction overrides and isolates). Those are what let a text forge or hide a line of a
// terminal's view; no keyboard of the app's players produces them.
class TextRules {
  public:
    // The byte offset of the first character a typed text may not hold; none: all fine.
    // `text` is UTF-8 (the form reader has checked it).
    static std::optional<size_t> forbiddenAt(std::string_view text);

    // `text` for a terminal: every character forbiddenAt() refuses, and any byte that is not
    // UTF-8, is written as \xNN or \u{NNNN}, and a backslash as \\, so what is printed is one
    // line that says exactly what is stored.
    static std::string shown(std::string_view text);

    // Characters (code points) of UTF-8 text.
    static size_t characters(std::string_view text);
};

}  // namespace pelora::server
