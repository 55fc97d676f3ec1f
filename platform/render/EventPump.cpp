#include "platform/render/EventPump.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "platform/render/Renderer.h"
#include "platform/scene/Director.h"

namespace pelora {

namespace {

// The event that wakes a wait; registered once, 0 until then.
std::atomic<Uint32> wakeEventType{0};
// One wake event queued at a time is enough, however many tasks were posted.
std::atomic<bool> wakePending{false};

// The keys the app knows; every other key is nobody's business but the interceptor's.
std::optional<Key> appKey(SDL_Keycode code) {
    switch (code) {
        case SDLK_LEFT:
            return Key::Left;
        case SDLK_RIGHT:
            return Key::Right;
        case SDLK_UP:
            return Key::Up;
        case SDLK_DOWN:
            return Key::Down;
        case SDLK_SPACE:
            return Key::Space;
        default:
            return std::nullopt;
    }
}

}  // namespace

EventPump::EventPump(Renderer& renderer, Director& director, Interceptor intercept)
    : renderer_(renderer), director_(director), intercept_(std::move(intercept)) {
    if (wakeEventType.load() == 0) {
        const Uint32 type = SDL_RegisterEvents(1);
        if (type != static_cast<Uint32>(-1))
            wakeEventType.store(type);
    }
}

void EventPump::wakeUp() {
    const Uint32 type = wakeEventType.load();
    if (type == 0 || wakePending.exchange(true))
        return;
    SDL_Event event{};
    event.type = type;
    if (SDL_PushEvent(&event) != 1)
        wakePending.store(false);
}

void EventPump::wait(std::optional<double> seconds) {
    if (!seconds) {
        SDL_WaitEvent(nullptr);
        return;
    }
    const double ms = std::ceil(std::max(0.0, *seconds) * 1000.0);
    // SDL takes an int; a wait of weeks is as good as forever.
    const int timeout = ms >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                              : static_cast<int>(ms);
    if (timeout > 0)
        SDL_WaitEventTimeout(nullptr, timeout);
}

bool EventPump::poll() {
    SDL_Event event;
    bool running = true;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            running = false;
            continue;
        }
        if (event.type == wakeEventType.load() && event.type != 0) {
            wakePending.store(false);
            continue;
        }
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_F3 && readoutToggle_) {
            if (!event.key.repeat)
                readoutToggle_();
            continue;
        }
        // Whoever takes it, an uncovered or resized window shows garbage until redrawn.
        if (event.type == SDL_WINDOWEVENT) {
            director_.setNeedsFrame();
            // Focus and the mouse coming or going leave the picture as it was.
            switch (event.window.event) {
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                case SDL_WINDOWEVENT_FOCUS_LOST:
                case SDL_WINDOWEVENT_ENTER:
                case SDL_WINDOWEVENT_LEAVE:
                    break;
                default:
                    renderer_.invalidate();
                    break;
            }
        }
        if (intercept_ && intercept_(event))
            continue;
        switch (event.type) {
            case SDL_MOUSEBUTTONDOWN:
                // Touch screens also send synthetic mouse events; the finger events win.
                if (event.button.which == SDL_TOUCH_MOUSEID ||
                    event.button.button != SDL_BUTTON_LEFT)
                    break;
                mouseDown_ = true;
                director_.queueTouch(
                    TouchPhase::Began, 0,
                    renderer_.pixelToDesign({float(event.button.x), float(event.button.y)}));
                break;
            case SDL_MOUSEMOTION:
                if (!mouseDown_ || event.motion.which == SDL_TOUCH_MOUSEID)
                    break;
                director_.queueTouch(
                    TouchPhase::Moved, 0,
                    renderer_.pixelToDesign({float(event.motion.x), float(event.motion.y)}));
                break;
            case SDL_MOUSEBUTTONUP:
                if (!mouseDown_ || event.button.which == SDL_TOUCH_MOUSEID ||
                    event.button.button != SDL_BUTTON_LEFT) {
                    break;
                }
                mouseDown_ = false;
                director_.queueTouch(
                    TouchPhase::Ended, 0,
                    renderer_.pixelToDesign({float(event.button.x), float(event.button.y)}));
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP: {
                // Finger positions are fractions of the window, which on a high-density
                // screen is smaller than its drawing surface.
                int width = 0, height = 0;
                if (renderer_.window())
                    SDL_GetWindowSize(renderer_.window(), &width, &height);
                const Vec2 pixel{event.tfinger.x * width, event.tfinger.y * height};
                const TouchPhase phase = event.type == SDL_FINGERDOWN ? TouchPhase::Began
                                         : event.type == SDL_FINGERUP ? TouchPhase::Ended
                                                                      : TouchPhase::Moved;
                // Finger ids are large numbers; keep them clear of the mouse's finger 0.
                const int id = 1 + static_cast<int>(event.tfinger.fingerId & 0x3fffffff);
                director_.queueTouch(phase, id, renderer_.pixelToDesign(pixel));
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                // A held key is one press: the system's repeats are not new presses.
                if (event.key.repeat)
                    break;
                if (const std::optional<Key> key = appKey(event.key.keysym.sym))
                    director_.queueKey(event.type == SDL_KEYDOWN ? KeyPhase::Down : KeyPhase::Up,
                                       *key);
                break;
            }
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    mouseDown_ = false;
                    director_.cancelAllTouches();
                    // The key ups will go to whichever window has the keyboard now.
                    director_.releaseAllKeys();
                }
                break;
            default:
                break;
        }
    }
    return running;
}

bool EventPump::openInBrowser(const std::string& url) {
    return SDL_OpenURL(url.c_str()) == 0;
}

std::string EventPump::defaultDataFolder() {
    char* path = SDL_GetPrefPath("Pelora", "Pelora");
    if (!path)
        return {};
    std::string folder = path;
    SDL_free(path);
    return folder;
}

}  // namespace pelora
