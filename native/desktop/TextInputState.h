#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelora {

// What the text input overlay holds, apart from how it looks: the prompt, the typed text, the
// input method's unfinished composition and the character limit.
class TextInputState {
  public:
    // A limit of 0 or less means no limit.
    TextInputState(std::string title, int limit);

    const std::string& title() const { return title_; }
    int limit() const { return limit_; }
    const std::string& text() const { return text_; }
    size_t length() const { return length_; }
    bool isFull() const { return limit_ > 0 && length_ >= static_cast<size_t>(limit_); }

    // Appends as many characters of `utf8` as the limit leaves room for; bytes that are not
    // UTF-8 are dropped. Ends any composition. Returns whether everything fitted.
    bool insert(std::string_view utf8);
    // Replaces the whole text, cut to the limit.
    bool setText(std::string_view utf8);
    // Removes the last character, or the composition's when one is in progress.
    void backspace();

    // The input method's text still being composed (pinyin before a character is chosen); it
    // is shown but not part of the text until the method commits it through insert().
    void setComposition(std::string_view utf8);
    const std::string& composition() const { return composition_; }

  private:
    std::string title_;
    int limit_;
    std::string text_;
    size_t length_ = 0;
    std::string composition_;
};

}  // namespace pelora
