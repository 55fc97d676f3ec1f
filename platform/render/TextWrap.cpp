/*
 * Breaks text into lines by asking the caller's measure function how wide each candidate run is.
 * The text is first cut at newlines, and each non-empty paragraph is decoded into glyphs that
 * remember their byte offsets. Lines are then filled greedily: a run grows glyph by glyph until it
 * is too wide, and is cut at the last allowed break. Breaks are chosen by glyph index, but the
 * lines are cut from the original bytes.
 */
#include "platform/render/TextWrap.h"

#include <cstdint>

namespace pelora {

namespace {

// Offsets are bytes into the decoded text, end exclusive; one glyph ends where the next begins.
struct Glyph {
    size_t begin;
    size_t end;
    char32_t code;
};

// Decodes UTF-8; a malformed byte counts as one character of its own so nothing is lost
// and nothing reads past the end.
std::vector<Glyph> decode(std::string_view s) {
    std::vector<Glyph> out;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length. E4 BD A0 has length 3 and starts with code 4;
        // its two continuation bytes add 6 bits each, giving 0x13D and then 0x4F60.
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 1;
        if (i + len > s.size()) {
            len = 1;
        }
        char32_t code = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                len = 1;
                code = c;
                break;
            }
            code = (code << 6) | (cc & 0x3F);
        }
        out.push_back({i, i + len, code});
        i += len;
    }
    return out;
}

// These ranges also hold full-width punctuation such as U+FF0C, which is why canBreakBefore tests
// for closing marks first.
bool isIdeographic(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

bool isClosingPunctuation(char32_t c) {
    switch (c) {
        case U'，':
        case U'。':
        case U'、':
        case U'！':
        case U'？':
        case U'：':
        case U'；':
        case U'）':
        case U'」':
        case U'』':
        case U'》':
        case U'】':
        case U'”':
        case U'’':
        case U'…':
        case U'～':
        case U',':
        case U'.':
        case U'!':
        case U'?':
        case U':':
        case U';':
        case U')':
        case U']':
        case U'}':
            return true;
        default:
            return false;
    }
}

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t';
}

// May a line end just before glyph i (and so glyph i start the next line)?
bool canBreakBefore(const std::vector<Glyph>& g, size_t i) {
    if (i == 0 || isClosingPunctuation(g[i].code)) {
        return false;
    }
    const char32_t prev = g[i - 1].code;
    return isSpace(prev) || isIdeographic(g[i].code) || isIdeographic(prev);
}

std::string_view trimTrailingSpaces(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

void wrapParagraph(std::string_view para, float maxWidth,
                   const std::function<float(std::string_view)>& measure,
                   std::vector<std::string>& lines) {
    // With one unit per character and a width of 5, "hello world" records a break at glyph 6,
    // overflows at "hello w", and gives "hello" and "world". Without a break, "abcdefgh" at width
    // 3 gives "abc", "def", "gh".
    const std::vector<Glyph> g = decode(para);
    size_t start = 0;  // glyph index where the current line begins
    while (start < g.size()) {
        size_t lastBreak = start;  // best break found so far (0 width: none)
        size_t i = start + 1;
        for (; i <= g.size(); ++i) {
            const std::string_view run = para.substr(
                g[start].begin, (i < g.size() ? g[i].begin : para.size()) - g[start].begin);
            // Trailing spaces are not measured, so a space past the edge does not force a break. A
            // line takes at least one glyph even if that alone is too wide; otherwise the loop
            // would never advance.
            if (measure(trimTrailingSpaces(run)) > maxWidth && i - start > 1) {
                break;
            }
            // Recorded only after the width test, so an overflowing run cannot move the break past
            // what fits.
            if (i < g.size() && canBreakBefore(g, i)) {
                lastBreak = i;
            }
        }
        if (i > g.size()) {  // the rest fits
            lines.emplace_back(trimTrailingSpaces(para.substr(g[start].begin)));
            return;
        }
        // Glyph i-1 overflowed: end at the last break opportunity, or force one before it.
        const size_t end = lastBreak > start ? lastBreak : i - 1;
        lines.emplace_back(
            trimTrailingSpaces(para.substr(g[start].begin, g[end].begin - g[start].begin)));
        start = end;
        // Spaces can run to the end of the paragraph, as after a single too-wide glyph; the outer
        // loop then stops without adding an empty line.
        while (start < g.size() && isSpace(g[start].code)) {
            ++start;
        }
    }
}

}  // namespace

std::vector<std::string> wrapText(std::string_view text, float maxWidth,
                                  const std::function<float(std::string_view)>& measure) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (true) {
        const size_t nl = text.find('\n', from);
        const std::string_view para =
            text.substr(from, nl == std::string_view::npos ? text.npos : nl - from);
        // Empty paragraphs still give a line: "a\n\nb" makes three, a trailing newline adds an
        // empty last one, and empty text gives one empty line.
        if (maxWidth <= 0 || para.empty()) {
            lines.emplace_back(para);
        } else {
            wrapParagraph(para, maxWidth, measure, lines);
        }
        if (nl == std::string_view::npos) {
            break;
        }
        from = nl + 1;
    }
    return lines;
}

}  // namespace pelora
