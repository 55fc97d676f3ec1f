#pragma once

#include <functional>
#include <string>

#include "src/app/common/NotificationCenter.h"

namespace pelora {

class AppContext;

// The round trip of every typed text: the native text input opens with a prompt, the
// typed text comes back as "KIVO_SEND_TEXT", and the app closes the input with a fixed
// success reply before it acts on the text.
struct TextEntryRequest {
    int textLimitCount = 0;
    std::string titleText;
};

using TextEntryHandler = std::function<void(const std::string& text)>;

// Opens the input and makes `owner` the receiver of every confirmed text (replacing any
// earlier receiver). A delivery without a readable `textContent` still closes the input
// but reaches no one.
void openTextEntry(AppContext& context, const TextEntryRequest& request, ObserverOwner owner,
                   TextEntryHandler onText);

// The JSON text of "KIVO_SEND_TEXT_FINISHED".
std::string textEntryFinishedParam();
// The object the input opens with: {"textLimitCount":N,"titleText":"..."}.
std::string textEntryRequestParam(const TextEntryRequest& request);

}  // namespace pelora
