#include "native/web/WebPage.h"

#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>

#include "native/desktop/DesktopNativeBridge.h"
#include "native/desktop/ShareRequest.h"
#include "platform/render/FontLibrary.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Director.h"
#include "platform/storage/Log.h"

// clang-format off
EM_JS(double, pelora_page_width, (), { return window.innerWidth; });
EM_JS(double, pelora_page_height, (), { return window.innerHeight; });
EM_JS(double, pelora_canvas_left, (), { return Module.canvas.getBoundingClientRect().left; });
EM_JS(double, pelora_canvas_top, (), { return Module.canvas.getBoundingClientRect().top; });

// The canvas sits centred in the page at its size in CSS pixels; SDL sizes its backing
// store (at the device pixel ratio) but leaves its style alone once the page has set it.
EM_JS(void, pelora_place_canvas, (double left, double top, double width, double height), {
    const canvas = Module.canvas;
    canvas.style.position = "absolute";
    canvas.style.left = left + "px";
    canvas.style.top = top + "px";
    canvas.style.width = width + "px";
    canvas.style.height = height + "px";
});

// The HTML input over the drawn field, made once and kept. Its events come back through
// pelora_web_text_changed and pelora_web_text_submitted.
EM_JS(void, pelora_show_text_input, (double x, double y, double w, double h, const char* text), {
    let input = document.getElementById("pelora-text");
    if (!input) {
        input = document.createElement("input");
        input.id = "pelora-text";
        input.type = "text";
        input.autocomplete = "off";
        input.setAttribute("enterkeyhint", "done");
        input.className = "pelora-text";
        const send = (name) => {
            const value = input.value;
            const length = lengthBytesUTF8(value) + 1;
            const bytes = _malloc(length);
            stringToUTF8(value, bytes, length);
            Module["_" + name](bytes);
            _free(bytes);
        };
        input.addEventListener("input", () => send("pelora_web_text_changed"));
        input.addEventListener("keydown", (event) => {
            if (event.key === "Enter" && !event.isComposing) {
                event.preventDefault();
                send("pelora_web_text_submitted");
            }
        });
        document.body.appendChild(input);
    }
    const first = input.style.display !== "block";
    input.style.left = x + "px";
    input.style.top = y + "px";
    input.style.width = w + "px";
    input.style.height = h + "px";
    input.style.fontSize = Math.max(16, Math.min(h * 0.6, 28)) + "px";
    if (first) {
        input.value = UTF8ToString(text);
        input.style.display = "block";
        input.focus({ preventScroll: true });
    }
});

EM_JS(void, pelora_hide_text_input, (), {
    const input = document.getElementById("pelora-text");
    if (input) {
        input.style.display = "none";
        input.blur();
    }
});

// The whole font, fetched once it is first needed: at the page's first touch (the player is
// about to sign in) or when text meets a character the first font lacks (a signed-in
// player's lobby), whichever comes first. A failed fetch is tried again, less often each
// time; the program hears of the font through pelora_web_full_font_arrived.
EM_JS(void, pelora_prepare_full_font, (const char* path), {
    const url = Module.peloraFullFont;
    const target = UTF8ToString(path);
    let state = "waiting";
    let failures = 0;
    const fetchFont = () => {
        if (state !== "waiting" || !url) return;
        state = "fetching";
        fetch(url, { credentials: "same-origin" })
            .then((response) => {
                if (!response.ok) throw new Error("HTTP " + response.status);
                return response.arrayBuffer();
            })
            .then((bytes) => {
                FS.writeFile(target, new Uint8Array(bytes));
                state = "arrived";
                setTimeout(() => _pelora_web_full_font_arrived(), 0);
            })
            .catch((error) => {
                state = "waiting";
                failures += 1;
                console.warn("pelora: the font could not be fetched (" + String(error && error.message || error) +
                             "); trying again");
                setTimeout(fetchFont, Math.min(30000, 1000 * 2 ** failures));
            });
    };
    Module.peloraFetchFullFont = fetchFont;
    const kinds = ["touchstart", "pointerdown", "keydown"];
    const onFirstTouch = () => {
        for (const kind of kinds) document.removeEventListener(kind, onFirstTouch, true);
        fetchFont();
    };
    for (const kind of kinds) document.addEventListener(kind, onFirstTouch, { capture: true, passive: true });
});

EM_JS(void, pelora_fetch_full_font, (), {
    if (Module.peloraFetchFullFont) Module.peloraFetchFullFont();
});

EM_JS(int, pelora_share_link, (const char* url), {
    const link = UTF8ToString(url);
    if (navigator.share) {
        navigator.share({ url: link }).catch(() => {});
        return 1;
    }
    return window.open(link, "_blank", "noopener") ? 1 : 0;
});
// clang-format on

namespace pelora {

WebPage* WebPage::current_ = nullptr;

namespace {

EM_BOOL onResize(int, const EmscriptenUiEvent*, void*) {
    if (WebPage* page = WebPage::current()) {
        page->fit();
    }
    return EM_FALSE;
}

EM_BOOL onOrientation(int, const EmscriptenOrientationChangeEvent*, void*) {
    if (WebPage* page = WebPage::current()) {
        page->fit();
    }
    return EM_FALSE;
}

EM_BOOL onVisibility(int, const EmscriptenVisibilityChangeEvent* event, void*) {
    if (WebPage* page = WebPage::current()) {
        page->setHidden(event->hidden != 0);
    }
    return EM_FALSE;
}

}  // namespace

WebPage::WebPage(Renderer& renderer, Director& director, DesktopNativeBridge& native)
    : renderer_(renderer), director_(director), native_(native) {
    current_ = this;
    emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, onResize);
    emscripten_set_orientationchange_callback(nullptr, EM_FALSE, onOrientation);
    emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, onVisibility);
    EmscriptenVisibilityChangeEvent state{};
    if (emscripten_get_visibility_status(&state) == EMSCRIPTEN_RESULT_SUCCESS) {
        hidden_ = state.hidden != 0;
    }
    pelora_prepare_full_font(PELORA_WEB_FULL_FONT_PATH);
    FontLibrary::shared().setMissingGlyphHandler([] { pelora_fetch_full_font(); });
    fit();
}

void WebPage::fullFontArrived() {
    FontLibrary& fonts = FontLibrary::shared();
    try {
        fonts.reopen(PELORA_WEB_FULL_FONT_PATH);
    } catch (const std::exception& error) {
        // The first font stays; its characters still show, the others as boxes.
        logLine(std::string("web font: ") + error.what());
        return;
    }
    fonts.setMissingGlyphHandler({});
    // Every label lays itself out again with the new font; the whole frame shows it.
    renderer_.invalidate();
    director_.setNeedsFrame();
}

WebPage::~WebPage() {
    emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, nullptr);
    emscripten_set_orientationchange_callback(nullptr, EM_FALSE, nullptr);
    emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, nullptr);
    pelora_hide_text_input();
    current_ = nullptr;
}

void WebPage::fit() {
    const double pageW = std::max(1.0, pelora_page_width());
    const double pageH = std::max(1.0, pelora_page_height());
    const Size design = renderer_.designSize();
    const double aspect = design.width / design.height;
    // Whole CSS pixels, so the backing store (this times the pixel ratio) has no seam.
    double w = std::floor(std::min(pageW, pageH * aspect));
    double h = std::floor(w / aspect);
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    if (SDL_Window* window = renderer_.window()) {
        SDL_SetWindowSize(window, static_cast<int>(w), static_cast<int>(h));
    }
    pelora_place_canvas(std::floor((pageW - w) / 2), std::floor((pageH - h) / 2), w, h);
    director_.setNeedsFrame();
}

void WebPage::setHidden(bool hidden) {
    if (hidden == hidden_) {
        return;
    }
    hidden_ = hidden;
    // Nothing is drawn for a page nobody sees; the page's own script quiets the sound.
    if (hidden) {
        if (looping_) {
            emscripten_pause_main_loop();
        }
    } else {
        director_.setNeedsFrame();
        emscripten_resume_main_loop();
    }
}

Rect WebPage::designToPage(const Rect& design) const {
    const Vec2 topLeft =
        renderer_.designToPixel({design.minX(), design.origin.y + design.size.height});
    const Vec2 bottomRight =
        renderer_.designToPixel({design.origin.x + design.size.width, design.origin.y});
    const auto left = static_cast<float>(pelora_canvas_left());
    const auto top = static_cast<float>(pelora_canvas_top());
    return {topLeft.x + left, topLeft.y + top, bottomRight.x - topLeft.x,
            bottomRight.y - topLeft.y};
}

void WebPage::afterFrame() {
    // A page opened in a background tab stops after its first frame, once there is a loop
    // to stop.
    if (!looping_) {
        looping_ = true;
        if (hidden_) {
            emscripten_pause_main_loop();
            return;
        }
    }
    const std::optional<Rect> field =
        native_.canAnswerTextInput() ? native_.textInputFieldBox() : std::nullopt;
    if (!field) {
        if (inputShown_) {
            pelora_hide_text_input();
            inputShown_ = false;
        }
        return;
    }
    const Rect box = designToPage(*field);
    if (inputShown_ && inputBox_ && inputBox_->origin.x == box.origin.x &&
        inputBox_->origin.y == box.origin.y && inputBox_->size.width == box.size.width &&
        inputBox_->size.height == box.size.height) {
        return;
    }
    inputBox_ = box;
    pelora_show_text_input(box.origin.x, box.origin.y, box.size.width, box.size.height,
                           native_.textInputContent().c_str());
    inputShown_ = true;
}

void WebPage::textChanged(const std::string& text) {
    native_.replaceTextInput(text);
    director_.setNeedsFrame();
}

void WebPage::textSubmitted(const std::string& text) {
    native_.answerTextInput(text);
    director_.setNeedsFrame();
}

// The share stand-in hands its link here where the desktop starts its browser: the
// browser's own share sheet where it has one, a new tab otherwise.
bool launchBrowser(const std::string& url) {
    return isWebLink(url) && pelora_share_link(url.c_str()) != 0;
}

}  // namespace pelora

extern "C" {

EMSCRIPTEN_KEEPALIVE void pelora_web_text_changed(const char* text) {
    if (pelora::WebPage* page = pelora::WebPage::current()) {
        page->textChanged(text ? text : "");
    }
}

EMSCRIPTEN_KEEPALIVE void pelora_web_full_font_arrived() {
    if (pelora::WebPage* page = pelora::WebPage::current()) {
        page->fullFontArrived();
    }
}

EMSCRIPTEN_KEEPALIVE void pelora_web_text_submitted(const char* text) {
    if (pelora::WebPage* page = pelora::WebPage::current()) {
        page->textSubmitted(text ? text : "");
    }
}
}
