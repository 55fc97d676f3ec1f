#pragma once

#include <functional>
#include <optional>
#include <string>

union SDL_Event;

namespace pelora {

class Director;
class Renderer;

// Turns the desktop's input events into what the app understands: the mouse acts as one
// finger (finger 0) and touch screens' fingers keep their own ids, all in design
// coordinates through the renderer's view. The arrow keys and the space bar go to the
// director's key listeners (repeats dropped). Every event is first offered to `intercept`
// (the native layer's text input takes typing and editing keys); an event it takes goes
// no further.
class EventPump {
  public:
    using Interceptor = std::function<bool(const SDL_Event& event)>;

    EventPump(Renderer& renderer, Director& director, Interceptor intercept = {});

    // F3 calls `toggle` (a held key does not repeat it), before the interceptor sees it:
    // the frame-time readout is the developer's, whatever has the keyboard.
    void setReadoutToggle(std::function<void()> toggle) { readoutToggle_ = std::move(toggle); }

    // Handles every pending event; false once the window was closed (or SIGINT arrived).
    // Any window event (uncovered, resized, shown) asks the director for a frame.
    bool poll();

    // Sleeps until an event is pending or `seconds` have passed; without a limit, until an
    // event. The event stays queued for poll. Limits are rounded up to whole milliseconds,
    // so a timer waited for is due when the wait ends.
    void wait(std::optional<double> seconds);
    // Ends a wait() from any thread (a worker that posted to the main thread).
    static void wakeUp();

    // Hands an address to the desktop's browser; false when there is none to take it.
    static bool openInBrowser(const std::string& url);

    // The per-user folder the desktop keeps app data in; empty when SDL cannot tell.
    static std::string defaultDataFolder();

  private:
    Renderer& renderer_;
    Director& director_;
    Interceptor intercept_;
    std::function<void()> readoutToggle_;
    bool mouseDown_ = false;
};

}  // namespace pelora
