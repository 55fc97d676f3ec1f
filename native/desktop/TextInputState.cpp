/*
 * Edits the typed text under a character limit, keeping length_ equal to the number of characters
 * in text_ so that it need not be recounted.
 */
#include "native/desktop/TextInputState.h"

#include <algorithm>

#include "native/desktop/Utf8.h"

namespace pelora {

TextInputState::TextInputState(std::string title, int limit)
    : title_(std::move(title)), limit_(limit) {}

bool TextInputState::insert(std::string_view utf8) {
    composition_.clear();
    const std::string clean = utf8Sanitize(utf8);
    const size_t incoming = utf8Length(clean);
    size_t room = incoming;
    if (limit_ > 0) {
        const size_t max = static_cast<size_t>(limit_);
        // Testing for a full text first keeps the unsigned subtraction from wrapping. With a limit
        // of 10 and 8 characters present, 5 more leave room for 2, and insert() returns false.
        room = length_ >= max ? 0 : std::min(incoming, max - length_);
    }
    text_.append(utf8Prefix(clean, room));
    length_ += room;
    return room == incoming;
}

bool TextInputState::setText(std::string_view utf8) {
    text_.clear();
    length_ = 0;
    return insert(utf8);
}

void TextInputState::backspace() {
    if (!composition_.empty()) {
        composition_ = std::string(utf8DropLast(composition_));
        return;
    }
    if (text_.empty()) {
        return;
    }
    text_.resize(utf8DropLast(text_).size());
    --length_;
}

void TextInputState::setComposition(std::string_view utf8) {
    composition_ = utf8Sanitize(utf8);
}

}  // namespace pelora
