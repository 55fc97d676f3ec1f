#pragma once

#include <memory>
#include <string>

#include "platform/scene/Node.h"
#include "platform/ui/LayoutLoader.h"

namespace pelora {

class Director;
class MainThreadQueue;

// The layer the desktop native views live on: on top of whatever scene is running, the way a
// phone's native views sit above the app's drawing surface, or beneath all of it, the way a
// phone's video view sits behind a transparent drawing surface. The views belong to the
// native layer, not to the scene, so when the app replaces its scene they move over to the
// new one (on the next frame) with their timers intact, instead of ending with the old scene.
class OverlayHost : public Node {
  public:
    // Above every screen and toast of the app.
    static constexpr int kZOrder = 1000000;
    // Beneath every screen of the app: drawn first, so the app's scene lies over it.
    static constexpr int kUnderlayZOrder = -1000000;

    static std::shared_ptr<OverlayHost> create(Director& director, int zOrder = kZOrder,
                                               std::string name = "desktopOverlays");
    explicit OverlayHost(Director& director, int zOrder = kZOrder);

    // Adds a view; the host joins the running scene if it is not on it yet.
    void show(const NodePtr& view, int zOrder);
    // A view's layout, scaled from its authored 375 x 667 to the design size. Throws
    // LayoutError when the file is missing or wrong.
    static WidgetPtr loadView(const LayoutLoader& layouts, const std::string& name);

    // Ends every view and leaves the scene for good (the native layer shuts down).
    void shutDown();

    Director& director() const { return home_; }
    // Puts the host on the running scene when it is elsewhere (or nowhere).
    void followRunningScene();

    void onExit() override;
    // A scene's cleanup does not reach the views: they end when the native layer ends them.
    void cleanup() override {}

  private:
    void postFollow();

    Director& home_;
    const int hostZOrder_;
    // Kept apart from the Director so that a host leaving a scene while the Director itself
    // is being torn down still posts into live memory.
    std::shared_ptr<MainThreadQueue> queue_;
    bool shutDown_ = false;
    bool followPending_ = false;
};

}  // namespace pelora
