/*
 * Runs one modal-style text field at a time, with state_ deciding whether it is open: a set value
 * means open, and nearly every method returns early without one. Key and input-method events,
 * outside text and button taps all change that state or end it, and refresh() then copies it onto
 * the widgets. Widgets are held weakly, so each use locks them first. Every confirmation, whether
 * by button, Enter or answer(), passes through confirm(), where sent_ blocks a second one while
 * the input stays open.
 */
#include "native/desktop/TextInputOverlay.h"

#include <SDL.h>

#include <algorithm>
#include <exception>

#include "native/desktop/OverlayHost.h"
#include "platform/storage/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora {

namespace {

constexpr int kViewZOrder = 20;  // above the login sheet, whose name field opens it

}  // namespace

TextInputOverlay::TextInputOverlay(OverlayHost& host, const LayoutLoader& layouts)
    : host_(host), layouts_(layouts) {}

TextInputOverlay::~TextInputOverlay() {
    // SDL's text input is one switch for the whole program, so it is turned off only if this
    // overlay is the one that has it on.
    if (state_) {
        SDL_StopTextInput();
    }
}

bool TextInputOverlay::isOpen() const {
    return state_.has_value();
}

bool TextInputOverlay::canAnswer() const {
    return state_.has_value() && !sent_;
}

std::string TextInputOverlay::text() const {
    return state_ ? state_->text() : std::string();
}

// State is set only after the view has loaded and its widgets are found, so an exception leaves
// the input closed and the request's onConfirm is not called.
void TextInputOverlay::open(Request request) {
    close();
    WidgetPtr view;
    try {
        view = OverlayHost::loadView(layouts_, kLayoutName);
        // The card's band has one line for the title.
        seekWidgetByName<Text>(view, "inputTitle")->setStringWithinLines(request.title, 1);
        textLabel_ = seekWidgetByName<Text>(view, "inputText");
        countLabel_ = seekWidgetByName<Text>(view, "inputCount");
        const ButtonPtr cancel = seekWidgetByName<Button>(view, "inputCancelBtn");
        const ButtonPtr confirm = seekWidgetByName<Button>(view, "inputConfirmBtn");
        confirmButton_ = confirm;
        const auto alive = alive_.watch();
        cancel->addClickEventListener([this, alive](Widget&) {
            if (!alive.expired()) {
                close();
            }
        });
        confirm->addClickEventListener([this, alive](Widget&) {
            if (!alive.expired()) {
                this->confirm();
            }
        });
    } catch (const std::exception& e) {
        logLine(std::string("text input: ") + e.what());
        return;
    }
    // The state copies what it needs from the request before the request is moved away.
    state_.emplace(request.title, request.limit);
    state_->setText(request.initialText);
    request_ = std::move(request);
    sent_ = false;
    host_.show(view, kViewZOrder);
    view_ = view;
    refresh();
    SDL_StartTextInput();
}

void TextInputOverlay::close(std::optional<int> owner) {
    if (!state_ || (owner && *owner != request_.owner)) {
        return;
    }
    state_.reset();
    // Drops the confirm callback with whatever it captured, and puts owner() back to 0.
    request_ = Request{};
    SDL_StopTextInput();
    if (const NodePtr view = view_.lock()) {
        view->removeFromParent();
    }
    view_.reset();
}

void TextInputOverlay::refresh() {
    if (!state_) {
        return;
    }
    if (auto label = textLabel_.lock()) {
        // The composition is shown after the text but left out of the count below, which covers
        // committed characters only.
        label->setString(state_->text() + state_->composition());
        // Like any text field: the first lines while they fit, then the last ones, where the
        // typing goes on.
        if (const Node* clip = label->parent()) {
            const float room = clip->contentSize().height;
            // At least one line, so an empty label does not divide by zero.
            const size_t lines = std::max<size_t>(label->lineCount(), 1);
            const float lineHeight = label->contentSize().height / static_cast<float>(lines);
            const size_t fits =
                lineHeight > 0 ? std::max<size_t>(static_cast<size_t>(room / lineHeight), 1) : 1;
            const size_t hidden = lines > fits ? lines - fits : 0;
            // Whole lines only: the hidden ones sit above the field, cut off by its clipping.
            label->setAnchorPoint({0, 1});
            label->setPosition(0, room - 1 + static_cast<float>(hidden) * lineHeight);
        }
    }
    if (auto count = countLabel_.lock()) {
        count->setString(state_->limit() > 0 ? std::to_string(state_->length()) + "/" +
                                                   std::to_string(state_->limit())
                                             : std::string());
    }
    if (auto button = confirmButton_.lock()) {
        button->setEnabled(!sent_);
    }
}

void TextInputOverlay::confirm() {
    if (!state_ || sent_) {
        return;
    }
    // Text and callback are copied out first because close() clears both, here or from within the
    // callback itself. The callback runs last, so it meets settled state and may close this input
    // or open another.
    const std::string text = state_->text();
    Confirm onConfirm = request_.onConfirm;
    if (request_.closeOnConfirm) {
        close();
    } else {
        sent_ = true;
        refresh();
    }
    if (onConfirm) {
        onConfirm(text);
    }
}

bool TextInputOverlay::answer(std::string_view text) {
    if (!state_ || sent_) {
        return false;
    }
    state_->setText(text);
    refresh();
    confirm();
    return true;
}

bool TextInputOverlay::replaceText(std::string_view text) {
    if (!state_ || sent_) {
        return false;
    }
    state_->setText(text);
    refresh();
    return true;
}

// Gives the box of the label's parent, the clipping field, since the label itself grows and shifts
// with its text. The label may outlive close(), hence the check of state_.
std::optional<Rect> TextInputOverlay::fieldBox() const {
    auto label = textLabel_.lock();
    const Node* field = label ? label->parent() : nullptr;
    if (!state_ || !field) {
        return std::nullopt;
    }
    return field->worldBoundingBox();
}

bool TextInputOverlay::handleEvent(const SDL_Event& event) {
    if (!state_) {
        return false;
    }
    switch (event.type) {
        case SDL_TEXTINPUT:
            state_->insert(event.text.text);
            break;
        case SDL_TEXTEDITING:
            state_->setComposition(event.edit.text);
            break;
        case SDL_KEYDOWN: {
            const SDL_Keycode key = event.key.keysym.sym;
            const bool command = (event.key.keysym.mod & (KMOD_CTRL | KMOD_GUI)) != 0;
            if (key == SDLK_BACKSPACE) {
                state_->backspace();
            } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
                // Enter while composing belongs to the input method, which commits the text.
                if (state_->composition().empty()) {
                    confirm();
                    return true;
                }
            } else if (key == SDLK_ESCAPE) {
                close();
                return true;
            } else if (key == SDLK_v && command) {
                if (char* clip = SDL_GetClipboardText()) {
                    // Pasted text goes through the same insert() as typing, so the limit cuts it
                    // too. SDL hands over the clipboard buffer, which must be released with
                    // SDL_free.
                    state_->insert(clip);
                    SDL_free(clip);
                }
            } else {
                // Other keys are left to the caller; a plain letter, v included, brings its text
                // separately as SDL_TEXTINPUT.
                return false;
            }
            break;
        }
        default:
            return false;
    }
    refresh();
    return true;
}

}  // namespace pelora
