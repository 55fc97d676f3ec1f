#include "platform/scene/TouchDispatcher.h"

#include <algorithm>

#include "platform/scene/Scene.h"

namespace pelora {

namespace {

bool offersTouches(const Node& node) {
    const auto& l = node.touchListener();
    return l && l->enabled && l->onBegan;
}

// Drawing order: children below zero, the node itself, the other children. Hidden
// subtrees are not drawn, so they take no touches either.
void collectInDrawingOrder(const NodePtr& node, std::vector<NodePtr>& out) {
    if (!node->isVisible() || !node->isRunning())
        return;
    const auto& children = node->children();
    size_t i = 0;
    for (; i < children.size() && children[i]->localZOrder() < 0; ++i) {
        collectInDrawingOrder(children[i], out);
    }
    if (offersTouches(*node))
        out.push_back(node);
    for (; i < children.size(); ++i)
        collectInDrawingOrder(children[i], out);
}

}  // namespace

void TouchDispatcher::dispatch(Scene* scene, TouchPhase phase, int id, Vec2 location) {
    if (phase == TouchPhase::Began) {
        begin(scene, id, location);
        return;
    }
    auto it = std::find_if(touches_.begin(), touches_.end(),
                           [id](const ActiveTouch& t) { return t.touch.id == id; });
    if (it == touches_.end())
        return;  // Nobody took it, or it began before a cancel.
    it->touch.previousLocation = it->touch.location;
    it->touch.location = location;
    if (phase == TouchPhase::Moved) {
        deliver(*it, phase);
        return;
    }
    // The touch is over before anyone hears of it, so a handler may start a new one.
    ActiveTouch ended = std::move(*it);
    touches_.erase(it);
    deliver(std::move(ended), phase);
}

void TouchDispatcher::cancelAll() {
    std::vector<ActiveTouch> all;
    all.swap(touches_);
    for (ActiveTouch& t : all)
        deliver(std::move(t), TouchPhase::Cancelled);
}

void TouchDispatcher::begin(Scene* scene, int id, Vec2 location) {
    // A finger that begins again without having ended: the platform lost its end.
    auto stale = std::find_if(touches_.begin(), touches_.end(),
                              [id](const ActiveTouch& t) { return t.touch.id == id; });
    if (stale != touches_.end()) {
        ActiveTouch old = std::move(*stale);
        touches_.erase(stale);
        deliver(std::move(old), TouchPhase::Cancelled);
    }
    if (!scene || !scene->isRunning())
        return;

    std::vector<NodePtr> candidates;
    collectInDrawingOrder(scene->self(), candidates);

    ActiveTouch active;
    active.touch.id = id;
    active.touch.location = active.touch.previousLocation = active.touch.startLocation = location;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        Node& node = **it;
        // An earlier handler may have closed or disabled this one.
        if (!node.isRunning() || !node.isVisibleInTree() || !offersTouches(node))
            continue;
        const std::shared_ptr<TouchListener> listener = node.touchListener();
        if (!listener->onBegan(active.touch))
            continue;
        active.takers.push_back({node.weak(), listener});
        if (listener->swallow)
            break;
    }
    if (!active.takers.empty())
        touches_.push_back(std::move(active));
}

void TouchDispatcher::deliver(ActiveTouch active, TouchPhase phase) {
    for (const Taker& taker : active.takers) {
        const NodePtr node = taker.node.lock();
        const std::shared_ptr<TouchListener> listener = taker.listener.lock();
        // A closed screen hears nothing more of its touch.
        if (!node || !listener || !node->isRunning())
            continue;
        const auto& handler = phase == TouchPhase::Moved   ? listener->onMoved
                              : phase == TouchPhase::Ended ? listener->onEnded
                                                           : listener->onCancelled;
        if (handler)
            handler(active.touch);
    }
}

}  // namespace pelora
