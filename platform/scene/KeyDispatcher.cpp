#include "platform/scene/KeyDispatcher.h"

#include <algorithm>

#include "platform/scene/Scene.h"

namespace pelora {

namespace {

void collectListeners(const NodePtr& node, std::vector<NodePtr>& out) {
    if (!node->isRunning())
        return;
    const auto& l = node->keyListener();
    if (l && l->enabled && (l->onKeyDown || l->onKeyUp))
        out.push_back(node);
    for (const NodePtr& child : node->children())
        collectListeners(child, out);
}

// Whether `node` still answers with `listener`: it is alive, in the running scene, and has
// neither dropped nor replaced the listener since the key was offered.
std::shared_ptr<KeyListener> stillListening(const NodePtr& node,
                                            const std::shared_ptr<KeyListener>& listener) {
    if (!node || !listener || !node->isRunning() || node->keyListener() != listener ||
        !listener->enabled)
        return nullptr;
    return listener;
}

}  // namespace

bool KeyDispatcher::isHeld(Key key) const {
    return std::any_of(held_.begin(), held_.end(),
                       [key](const HeldKey& h) { return h.key == key; });
}

void KeyDispatcher::dispatch(Scene* scene, KeyPhase phase, Key key) {
    if (phase == KeyPhase::Down) {
        if (!isHeld(key))
            press(scene, key);
        return;
    }
    auto it =
        std::find_if(held_.begin(), held_.end(), [key](const HeldKey& h) { return h.key == key; });
    if (it == held_.end())
        return;
    // Off the held list before anyone hears of it, so a handler may press the key again.
    HeldKey held = std::move(*it);
    held_.erase(it);
    release(std::move(held));
}

void KeyDispatcher::press(Scene* scene, Key key) {
    // Held from now on even when nobody listens, so its repeats are dropped all the same.
    held_.push_back({key, {}});
    if (!scene)
        return;
    std::vector<NodePtr> nodes;
    collectListeners(scene->self(), nodes);
    std::stable_sort(nodes.begin(), nodes.end(), [](const NodePtr& a, const NodePtr& b) {
        return a->keyListenerOrder() > b->keyListenerOrder();
    });
    std::vector<Offered> offered;
    for (const NodePtr& node : nodes) {
        // A handler before this one may have removed it or changed its listener.
        const auto listener = stillListening(node, node->keyListener());
        if (!listener)
            continue;
        offered.push_back({node, listener});
        if (listener->onKeyDown && listener->onKeyDown(key))
            break;
    }
    // The handlers may have released every key (releaseAll), this one included.
    auto it =
        std::find_if(held_.begin(), held_.end(), [key](const HeldKey& h) { return h.key == key; });
    if (it != held_.end())
        it->offered = std::move(offered);
}

void KeyDispatcher::release(HeldKey held) {
    for (const Offered& o : held.offered) {
        const NodePtr node = o.node.lock();
        const auto listener = stillListening(node, o.listener.lock());
        if (!listener)
            continue;
        if (listener->onKeyUp && listener->onKeyUp(held.key))
            break;
    }
}

void KeyDispatcher::releaseAll() {
    std::vector<HeldKey> all;
    all.swap(held_);
    for (HeldKey& h : all)
        release(std::move(h));
}

}  // namespace pelora
