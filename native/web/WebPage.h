#pragma once

#include <optional>
#include <string>

#include "platform/base/Lifetime.h"
#include "platform/scene/Geometry.h"

namespace pelora {

class DesktopNativeBridge;
class Director;
class Renderer;

// The browser's side of the native layer, for the web build: the canvas fitted to the
// page, the page's visibility, a real HTML text input over the drawn one so the phone's own
// keyboard and input method appear, and the whole font fetched after the first one. Everything else
// of the native layer (the login, pay, share and report sheets, the room and its video) is the
// desktop's, drawn in the scene. Main thread only; one per page.
class WebPage {
  public:
    WebPage(Renderer& renderer, Director& director, DesktopNativeBridge& native);
    ~WebPage();
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    // Fits the design into the page: the largest portrait rectangle of the design's
    // aspect, centred, its backing store at the device pixel ratio; the page's cream shows
    // around it. Called on resize and rotation, and once at the start.
    void fit();

    // After every frame: shows, places or removes the HTML text input as the drawn one is
    // open, and keeps its text in step.
    void afterFrame();

    bool isHidden() const { return hidden_; }
    // The page hid or showed itself (from the browser's visibilitychange).
    void setHidden(bool hidden);

    // A rectangle of design space in CSS pixels of the page, top-left origin.
    Rect designToPage(const Rect& design) const;

    // What the browser's text input says; the bridge takes it as the player's typing.
    void textChanged(const std::string& text);
    void textSubmitted(const std::string& text);

    // The whole font is in the file system (the page fetched it): text takes it from here on.
    void fullFontArrived();

    static WebPage* current() { return current_; }

  private:
    Renderer& renderer_;
    Director& director_;
    DesktopNativeBridge& native_;
    bool hidden_ = false;
    // The browser's frame loop runs (it starts after this page is made).
    bool looping_ = false;
    bool inputShown_ = false;
    std::optional<Rect> inputBox_;
    static WebPage* current_;
};

}  // namespace pelora
