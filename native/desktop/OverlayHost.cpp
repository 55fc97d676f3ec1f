#include "native/desktop/OverlayHost.h"

#include "platform/scene/Director.h"

namespace pelora {

OverlayHost::OverlayHost(Director& director, int zOrder)
    : home_(director), hostZOrder_(zOrder), queue_(director.mainQueue()) {}

std::shared_ptr<OverlayHost> OverlayHost::create(Director& director, int zOrder, std::string name) {
    auto host = std::make_shared<OverlayHost>(director, zOrder);
    host->setName(std::move(name));
    return host;
}

WidgetPtr OverlayHost::loadView(const LayoutLoader& layouts, const std::string& name) {
    static constexpr float kLayoutScale = 2.0f;
    WidgetPtr view = layouts.load(name);
    view->setAnchorPoint({0, 0});
    view->setPosition(0, 0);
    view->setScale(kLayoutScale);
    return view;
}

void OverlayHost::show(const NodePtr& view, int zOrder) {
    followRunningScene();
    addChild(view, zOrder);
}

void OverlayHost::followRunningScene() {
    if (shutDown_) {
        return;
    }
    Scene* scene = home_.runningScene();
    if (!scene) {
        // A view asked for before the app runs its first scene (the start-up's loading view):
        // look again each frame until there is one.
        postFollow();
        return;
    }
    if (parent() == scene) {
        return;
    }
    const NodePtr keep = self();
    if (parent()) {
        removeFromParent(false);
    }
    home_.runningScenePtr()->addChild(keep, hostZOrder_);
}

void OverlayHost::onExit() {
    Node::onExit();
    if (shutDown_) {
        return;
    }
    // The scene is being replaced (or this host was taken off it): move over once the
    // replacement has finished, never in the middle of the old scene's exit.
    postFollow();
}

void OverlayHost::postFollow() {
    if (followPending_) {
        return;
    }
    followPending_ = true;
    queue_->post([weak = std::weak_ptr<Node>(weak())] {
        if (auto node = weak.lock()) {
            auto& host = static_cast<OverlayHost&>(*node);
            host.followPending_ = false;
            host.followRunningScene();
        }
    });
}

void OverlayHost::shutDown() {
    shutDown_ = true;
    Node::cleanup();
    removeAllChildren();
    if (parent()) {
        removeFromParent(false);
    }
}

}  // namespace pelora
