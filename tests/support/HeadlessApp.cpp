/*
 * Drives a Director without a window by ticking it with virtual time, feeding it touches and
 * searching its running scene for visible nodes by name. Searches walk the tree afresh on each
 * call, so results follow the scene as it stands. A tap by name looks the node up, then dispatches
 * a touch at its centre like any other touch.
 */
#include "tests/support/HeadlessApp.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace pelora::test {

namespace {

// Depth first, visible subtrees only; returns the node once `remaining` matches were skipped.
Node* findIn(Node& node, std::string_view name, size_t& remaining) {
    if (!node.isVisible())
        return nullptr;
    if (node.name() == name) {
        if (remaining == 0)
            return &node;
        // The counter is shared by the whole walk, so index 1 passes over the first match and
        // returns the second, even when that one lies below the first.
        --remaining;
    }
    for (const NodePtr& child : node.children()) {
        if (Node* hit = findIn(*child, name, remaining))
            return hit;
    }
    return nullptr;
}

size_t countIn(Node& node, std::string_view name) {
    if (!node.isVisible())
        return 0;
    size_t n = node.name() == name ? 1 : 0;
    for (const NodePtr& child : node.children())
        n += countIn(*child, name);
    return n;
}

}  // namespace

HeadlessApp::HeadlessApp(Size frameSize) : director_(frameSize) {
    director_.runWithScene(Scene::create());
}

void HeadlessApp::advance(double seconds, double step) {
    if (step <= 0)
        throw std::invalid_argument("HeadlessApp::advance: step must be positive");
    // Whole steps by count, so rounding never adds or drops a frame; then the remainder.
    const double count = std::floor(seconds / step + Scheduler::kTimeEpsilon);
    for (double i = 0; i < count; ++i)
        director_.tick(step);
    // For 0.1 seconds in steps of 0.04 this is 0.02 after two whole steps. If the epsilon above
    // lifted the count, the rest is slightly negative and no further tick runs.
    const double rest = seconds - count * step;
    if (rest > Scheduler::kTimeEpsilon)
        director_.tick(rest);
}

void HeadlessApp::touchBegan(Vec2 at, int finger) {
    director_.dispatchTouch(TouchPhase::Began, finger, at);
}
void HeadlessApp::touchMoved(Vec2 to, int finger) {
    director_.dispatchTouch(TouchPhase::Moved, finger, to);
}
void HeadlessApp::touchEnded(Vec2 at, int finger) {
    director_.dispatchTouch(TouchPhase::Ended, finger, at);
}
void HeadlessApp::touchCancelled(Vec2 at, int finger) {
    director_.dispatchTouch(TouchPhase::Cancelled, finger, at);
}

void HeadlessApp::tapAt(Vec2 at, int finger) {
    touchBegan(at, finger);
    touchEnded(at, finger);
}

Node* HeadlessApp::findVisible(std::string_view name, size_t index) {
    Scene* scene = director_.runningScene();
    if (!scene)
        return nullptr;
    return findIn(*scene, name, index);
}

size_t HeadlessApp::countVisible(std::string_view name) {
    Scene* scene = director_.runningScene();
    return scene ? countIn(*scene, name) : 0;
}

Node& HeadlessApp::require(std::string_view name, size_t index) {
    if (Node* node = findVisible(name, index))
        return *node;
    // Counted only on failure, to tell a missing name from an index past the last match.
    const size_t shown = countVisible(name);
    throw std::runtime_error("no visible node \"" + std::string(name) + "\" at index " +
                             std::to_string(index) + " (" + std::to_string(shown) + " shown)");
}

void HeadlessApp::tap(std::string_view name, size_t index) {
    const Rect box = require(name, index).worldBoundingBox();
    tapAt({box.minX() + box.size.width / 2, box.minY() + box.size.height / 2});
}

}  // namespace pelora::test
