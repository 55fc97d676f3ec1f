#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native/desktop/TextInputState.h"
#include "platform/base/Lifetime.h"
#include "platform/scene/Node.h"

union SDL_Event;

namespace pelora {

class LayoutLoader;
class OverlayHost;
class Text;
class Button;

// The native text input: a card (layout "TextInputLayer") with the prompt, the typed text and
// its character count, and cancel and confirm buttons. Typing comes through SDL's text input,
// so an input method (pinyin, or any other) works as it does in every desktop program.
class TextInputOverlay {
  public:
    // Gets the confirmed text. Runs on the main thread from a tap, a key or answer().
    using Confirm = std::function<void(const std::string& text)>;

    TextInputOverlay(OverlayHost& host, const LayoutLoader& layouts);
    ~TextInputOverlay();

    struct Request {
        std::string title;
        int limit = 0;  // characters; 0 or less: no limit
        std::string initialText;
        // Whether confirming closes the input. When not, the input stays (confirm disabled)
        // until the owner closes it, as the app's own text entry does once it took the text.
        bool closeOnConfirm = true;
        Confirm onConfirm;
        // An id the owner picks, to close only its own input later.
        int owner = 0;
    };

    // Opens the input, replacing one already open.
    void open(Request request);
    // Closes the input; with `owner`, only when the open input is that owner's.
    void close(std::optional<int> owner = std::nullopt);
    bool isOpen() const;
    // Open and not yet answered: an input kept open after its confirmation waits for the
    // app, and takes no second answer.
    bool canAnswer() const;
    int owner() const { return request_.owner; }
    std::string text() const;

    // Types `text` (cut to the limit) in place of what is there and confirms it. False when
    // no input is open or confirming is not possible right now.
    bool answer(std::string_view text);
    // Puts `text` (cut to the limit) in place of what is there without confirming it: typing
    // that happens outside the scene (a browser's own text field). False when none is open.
    bool replaceText(std::string_view text);
    // Where the typed text shows, in design (world) coordinates; none while closed.
    std::optional<Rect> fieldBox() const;
    // Keys and input-method text while the input is open: true when the event was taken.
    bool handleEvent(const SDL_Event& event);

    static constexpr const char* kLayoutName = "TextInputLayer";

  private:
    void refresh();
    void confirm();

    OverlayHost& host_;
    const LayoutLoader& layouts_;
    Request request_;
    std::optional<TextInputState> state_;
    bool sent_ = false;
    NodeWeak view_;
    std::weak_ptr<Text> textLabel_;
    std::weak_ptr<Text> countLabel_;
    std::weak_ptr<Button> confirmButton_;
    // Button callbacks hold this weakly, in case a view outlives its overlay.
    LifetimeToken alive_;
};

}  // namespace pelora
