#pragma once

#include <string_view>

#include "platform/scene/Director.h"

namespace pelora::test {

// The app without a window: a Director running a fresh scene, driven by virtual time and
// injected touches. Every test builds its own, so nothing carries over between tests.
class HeadlessApp {
  public:
    static constexpr double kFrameStep = 1.0 / 60.0;

    explicit HeadlessApp(Size frameSize = Director::kDesignSize);

    Director& director() { return director_; }
    Scene& scene() { return *director_.runningScene(); }
    ScenePtr scenePtr() { return director_.runningScenePtr(); }

    // Runs frames of `step` seconds (the last one shorter when `seconds` is not a whole
    // number of steps) until `seconds` have passed.
    void advance(double seconds, double step = kFrameStep);
    // One frame of `dt` seconds.
    void frame(double dt = kFrameStep) { director_.tick(dt); }
    double now() const { return director_.time(); }

    // Touches at design coordinates, dispatched at once (no time passes).
    void touchBegan(Vec2 at, int finger = 0);
    void touchMoved(Vec2 to, int finger = 0);
    void touchEnded(Vec2 at, int finger = 0);
    void touchCancelled(Vec2 at, int finger = 0);
    void tapAt(Vec2 at, int finger = 0);
    // Keys, dispatched at once; a down while the key is held is a repeat and is dropped.
    void keyDown(Key key) { director_.dispatchKey(KeyPhase::Down, key); }
    void keyUp(Key key) { director_.dispatchKey(KeyPhase::Up, key); }

    // The `index`-th visible node called `name`, in tree order (parents before children,
    // children in drawing order); clones share names, so the index tells them apart.
    // Null when there is none.
    Node* findVisible(std::string_view name, size_t index = 0);
    size_t countVisible(std::string_view name);
    // As findVisible, but a missing node throws an error that names it.
    Node& require(std::string_view name, size_t index = 0);
    // Taps the centre of the named node's box on screen; throws when it is not shown.
    void tap(std::string_view name, size_t index = 0);

  private:
    Director director_;
};

}  // namespace pelora::test
