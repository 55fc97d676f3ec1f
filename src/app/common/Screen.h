#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Lifetime.h"
#include "platform/scene/Geometry.h"
#include "platform/scene/Node.h"
#include "platform/ui/Widget.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/NotificationCenter.h"

namespace pelora {

class Button;
class Text;

// How a screen comes in and goes out: none, up from below (and back down), from the right
// (and back), or as a cover dialog whose `basePanel` drops in (and falls away).
enum class Slide { None, Up, Right, Cover };

// What every screen stands on. It mounts the screen's layout, registers the screen's
// notification handlers as their owner (all of them are dropped when the screen is cleaned
// up, so no screen keeps a list of what it registered), looks up its theme colours, and opens
// other screens and closes itself with the layer manager's transitions.
//
// A screen names itself with its type, which the trace and the layout lookups use.
class Screen : public Node {
  public:
    ~Screen() override;

    void cleanup() override;

    // Whether the screen has started to leave: a tap that lands while it slides away does
    // nothing a second time.
    bool closing() const { return closing_; }

    // Shows the screen again after a screen it opened had hidden it (the lobby after a
    // room), and lets it take up what it stopped when it was left.
    void showAgain();

  protected:
    Screen(AppContext& context, std::string name);

    // False once the run's context is gone (the scene is cleaned up last, after it).
    bool contextAlive() const { return !contextAlive_.expired(); }

    // How a layout is sized: to the window (the screen's own page), or in the units of the
    // screen it is mounted in (a sub-page of an already scaled screen).
    enum class Fit { Window, Parent };
    // Loads layout `name`, adds it as the screen's content and sizes the screen to it.
    // Throws LayoutError when the layout is missing or broken.
    WidgetPtr mountLayout(const std::string& name, Fit fit = Fit::Window);
    // A part of a larger screen, drawn at `scale`; its host decides the part's size.
    WidgetPtr mountLayout(const std::string& name, float scale);

    // Registers `method` as the handler of notification `name`, owned by this screen. A
    // handler that takes no parameter ignores it.
    template <class T>
    void listen(std::string_view name, void (T::*method)(const NotificationParam&)) {
        listenWith(name, bindWeak(static_cast<T*>(this), method));
    }
    template <class T>
    void listen(std::string_view name, void (T::*method)()) {
        listenWith(name,
                   [self = weakFrom(static_cast<T*>(this)), method](const NotificationParam&) {
                       if (auto alive = self.lock())
                           ((*alive).*method)();
                   });
    }
    // As listen, on the message table.
    template <class T>
    void listenMessage(std::string_view name, void (T::*method)(const NotificationParam&)) {
        listenMessageWith(name, bindWeak(static_cast<T*>(this), method));
    }
    template <class T>
    void listenMessage(std::string_view name, void (T::*method)()) {
        listenMessageWith(
            name, [self = weakFrom(static_cast<T*>(this)), method](const NotificationParam&) {
                if (auto alive = self.lock())
                    ((*alive).*method)();
            });
    }
    // Drops every handler the screen registered, before it is cleaned up (a screen that
    // stops listening as it starts to leave).
    void stopListening();
    // The owner token the screen's registrations carry, for helpers that register on the
    // screen's behalf (the text entry).
    ObserverOwner owner() { return weak_from_this(); }

    // The theme colour `key` of this screen's section (or of `section`); absent when the run
    // has no theme table or the table lacks it.
    std::optional<Color3B> themeColor(std::string_view key, std::string_view section = {}) const;
    // Colours a text (a button: its title) with the theme colour `key` when there is one.
    void applyThemeColor(Text& text, std::string_view key, std::string_view section = {}) const;
    void applyThemeColor(Button& button, std::string_view key, std::string_view section = {}) const;

    // Adds `screen` to this one at `zOrder` and runs its entrance.
    void openScreen(const std::shared_ptr<Node>& screen, Slide slide, int zOrder = 0);
    // Runs the screen's exit, which removes it when it ends; once only.
    void closeWith(Slide slide);
    // For a screen with an exit of its own: false when it is already leaving, otherwise
    // marks it leaving.
    bool beginClosing();
    // What the screen takes up again when it is shown again; nothing unless it says.
    virtual void onShownAgain() {}

    // The run this screen belongs to; it outlives every open screen.
    AppContext& context_;

  private:
    void listenWith(std::string_view name, NotificationHandler handler);
    void listenMessageWith(std::string_view name, NotificationHandler handler);
    void warnOnTakeover(std::string_view table, std::string_view name, bool takesOver);

    std::weak_ptr<const void> contextAlive_;
    bool closing_ = false;
};

// Makes `node` visible again; a screen is also told it is shown again (Screen::showAgain).
void showScreenAgain(Node& node);
// Runs `slide`'s entrance on a screen that is already in place.
void runEntrance(AppContext& context, const std::shared_ptr<Node>& screen, Slide slide);
// Runs `slide`'s exit, which removes the screen when it ends (at once for Slide::None).
void runExit(AppContext& context, const std::shared_ptr<Node>& screen, Slide slide);

}  // namespace pelora
