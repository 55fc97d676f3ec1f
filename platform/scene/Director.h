#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/scene/KeyDispatcher.h"
#include "platform/scene/MainThreadQueue.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Scheduler.h"
#include "platform/scene/TouchDispatcher.h"
#include "platform/scene/Viewport.h"

namespace pelora {

// Owns the running scene and the clock. One frame, `tick(dt)`, runs in this order:
// input (queued touches) -> the main-thread queue -> the scheduler (next-frame callbacks,
// timers, actions) -> render. Time is whatever the caller passes: the wall clock in the app,
// exact steps in tests. Each Director is self-contained; nothing is shared between two.
//
// The render step runs only when the picture may have changed since the last one drawn: a
// node of the running scene changed how it looks, an action ran, a touch came, the scene or
// the frame size changed, or someone asked (setNeedsFrame). A still screen costs nothing.
class Director {
  public:
    static constexpr Size kDesignSize{750, 1334};

    explicit Director(Size frameSize = kDesignSize, Size designSize = kDesignSize);
    ~Director();
    Director(const Director&) = delete;
    Director& operator=(const Director&) = delete;

    // --- Display ----------------------------------------------------------------
    void setFrameSize(Size frame);
    Size frameSize() const { return frameSize_; }
    Size designSize() const { return designSize_; }
    const Viewport& viewport() const { return viewport_; }
    ResolutionPolicy resolutionPolicy() const { return viewport_.policy; }
    Size visibleSize() const { return viewport_.visibleSize; }
    Vec2 visibleOrigin() const { return viewport_.visibleOrigin; }
    // The window in design units: the visible size.
    Size winSize() const { return viewport_.visibleSize; }
    // A frame point (pixels, origin top left) in design coordinates.
    Vec2 frameToDesign(Vec2 framePoint) const;

    // --- Scenes -----------------------------------------------------------------
    // Shows `scene`; the previous one, if any, gets onExit and cleanup.
    void runWithScene(ScenePtr scene);
    // Same as runWithScene; the old scene stays alive until the current frame ends, so a
    // callback of the old scene can replace it safely.
    void replaceScene(ScenePtr scene);
    Scene* runningScene() const { return running_.get(); }
    const ScenePtr& runningScenePtr() const { return running_; }

    // --- Frame ------------------------------------------------------------------
    void tick(double dt);
    // Total time passed to tick, and the number of frames run.
    double time() const { return time_; }
    uint64_t frameCount() const { return scheduler_.frame(); }

    Scheduler& scheduler() { return scheduler_; }
    void runNextFrame(NodeWeak owner, std::function<void()> callback) {
        scheduler_.runNextFrame(std::move(owner), std::move(callback));
    }

    // Thread-safe: runs `task` on the main thread during the next frame.
    void post(std::function<void()> task) { queue_->post(std::move(task)); }
    // For workers that may outlive the Director.
    std::shared_ptr<MainThreadQueue> mainQueue() const { return queue_; }

    // Draws the running scene at the end of each frame that changed it; nothing is drawn
    // until one is set. Setting one asks for a frame.
    void setRenderer(std::function<void(Scene&)> renderer);
    // The next tick draws, whatever else happens (a window uncovered, an overlay changed).
    void setNeedsFrame() { needsFrame_ = true; }
    // Whether the next tick would draw as things stand now: a change waits, or actions run.
    bool needsFrame() const { return needsFrame_ || scheduler_.nodesWithActions() > 0; }
    // How many times the render step ran.
    uint64_t framesDrawn() const { return framesDrawn_; }
    // How long the caller may wait before the next tick has anything to do: 0 when it has
    // work now (a frame to draw, touches, keys or tasks waiting, actions running, next-frame
    // calls), the time to the next timer otherwise, and nothing when only outside input
    // (an event, a worker's post) can bring work.
    std::optional<double> secondsUntilWork() const;

    // --- Input ------------------------------------------------------------------
    // The platform layer queues touches in design coordinates; they are dispatched at the
    // start of the next frame, in order. (A mouse is finger 0.)
    void queueTouch(TouchPhase phase, int id, Vec2 location);
    // Dispatches at once (tests, and platforms that deliver input between frames).
    void dispatchTouch(TouchPhase phase, int id, Vec2 location);
    // Ends every touch in progress, and drops the touches queued for the next frame: the
    // rest of them (a release) will not come either.
    void cancelAllTouches();
    TouchDispatcher& touchDispatcher() { return touches_; }

    // Keys, like touches: queued by the platform layer for the next frame (after that
    // frame's touches), or dispatched at once. A down for a key already held is dropped.
    void queueKey(KeyPhase phase, Key key);
    void dispatchKey(KeyPhase phase, Key key);
    // Every held key goes up, and the queued keys are dropped.
    void releaseAllKeys();
    KeyDispatcher& keyDispatcher() { return keys_; }

    // Keeps `node` alive until the outermost frame or dispatch in progress ends, so a
    // callback that removes its own screen does not destroy code that is still running.
    // Outside of one, does nothing.
    void keepAliveThroughFrame(NodePtr node);

  private:
    struct QueuedTouch {
        TouchPhase phase;
        int id;
        Vec2 location;
    };
    // Counts nested frames and dispatches; at zero the kept-alive nodes are let go.
    class Busy;

    void setScene(ScenePtr scene);

    Size frameSize_;
    Size designSize_;
    Viewport viewport_;
    double time_ = 0;
    Scheduler scheduler_;
    TouchDispatcher touches_;
    std::shared_ptr<MainThreadQueue> queue_ = std::make_shared<MainThreadQueue>();
    std::function<void(Scene&)> renderer_;
    bool needsFrame_ = true;
    uint64_t framesDrawn_ = 0;
    std::vector<QueuedTouch> queuedTouches_;
    std::vector<QueuedTouch> dispatchingTouches_;
    struct QueuedKey {
        KeyPhase phase;
        Key key;
    };
    KeyDispatcher keys_;
    std::vector<QueuedKey> queuedKeys_;
    int busy_ = 0;
    std::vector<NodePtr> keptAlive_;
    ScenePtr running_;
};

}  // namespace pelora
