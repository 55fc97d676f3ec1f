#pragma once

#include <functional>
#include <string>

union SDL_Event;

namespace pelora {

class Director;
class Renderer;

// Turns the desktop's input events into what the app understands: the mouse acts as one
// finger (finger 0) and touch screens' fingers keep their own ids, all in design
// coordinates through the renderer's view. Every event is first offered to `intercept`
// (the native layer's text input takes typing and editing keys); an event it takes goes
// no further.
class EventPump {
  public:
    using Interceptor = std::function<bool(const SDL_Event& event)>;

    EventPump(Renderer& renderer, Director& director, Interceptor intercept = {});

    // Handles every pending event; false once the window was closed (or SIGINT arrived).
    bool poll();

    // Hands an address to the desktop's browser; false when there is none to take it.
    static bool openInBrowser(const std::string& url);

    // The per-user folder the desktop keeps app data in; empty when SDL cannot tell.
    static std::string defaultDataFolder();

  private:
    Renderer& renderer_;
    Director& director_;
    Interceptor intercept_;
    bool mouseDown_ = false;
};

}  // namespace pelora
