#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelora {

// Splits text into lines no wider than `maxWidth` as measured by `measure` (the width of
// a run of UTF-8 text). Chinese, Japanese and Korean characters may break anywhere, as
// those scripts do without spaces; other text breaks at spaces, and a word wider than
// the whole line breaks between characters. Closing punctuation ("，", "。", ")") never
// starts a line. A "\n" always breaks. Spaces at a break are dropped. With maxWidth <= 0
// only the "\n"s break.
std::vector<std::string> wrapText(std::string_view text, float maxWidth,
                                  const std::function<float(std::string_view)>& measure);

}  // namespace pelora
