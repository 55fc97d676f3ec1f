/*
 * Turns notifications into overlay screens. The constructor subscribes one handler per table row;
 * a handler looks up the row's opener and passes it to openLayerWithType, which picks a factory,
 * puts the new screen on the running scene and covers the scene against touches. Openers are held
 * weakly and looked up afresh at each notification, so registering one does not keep it alive.
 */
#include "src/app/views/DollManager/DollLayerManager.h"

#include "platform/scene/Director.h"
#include "platform/scene/Node.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/Transitions.h"

namespace pelora {

DollLayerManager::DollLayerManager(AppContext& context) : context_(context) {
    // The views captured by a handler point into the constant table, so they cannot dangle.
    for (const auto& [name, type] : kRows) {
        context_.notifications().addObserver(
            name, token_.watch(), [this, name = name, type = type](const NotificationParam&) {
                // This shared pointer keeps the opener alive while the factory works with the raw
                // one.
                const std::shared_ptr<Node> opener = openerOf(name);
                openLayerWithType(type, opener.get());
            });
    }
}

DollLayerManager::~DollLayerManager() = default;

bool DollLayerManager::isManagedType(std::string_view type) {
    for (const auto& row : kRows) {
        if (row.second == type)
            return true;
    }
    return false;
}

void DollLayerManager::setOpener(std::string_view notification, std::weak_ptr<Node> opener) {
    openers_.insert_or_assign(std::string(notification), std::move(opener));
}

std::shared_ptr<Node> DollLayerManager::openerOf(std::string_view notification) const {
    const auto it = openers_.find(notification);
    if (it == openers_.end())
        return nullptr;
    std::shared_ptr<Node> opener = it->second.lock();
    // A screen taken off the scene opens nothing any more, even while something holds it.
    return opener && opener->parent() ? opener : nullptr;
}

std::shared_ptr<Node> DollLayerManager::openLayerWithType(std::string_view type, Node* opener) {
    if (!isManagedType(type))
        return nullptr;
    Scene* scene = context_.director().runningScene();
    if (!scene)
        return nullptr;
    std::shared_ptr<Node> screen;
    // A factory made for openers wins, and its null is final: the plain factory is not tried then.
    // A plain factory never learns of the opener.
    if (const ScreenRegistry::OpenerFactory* made = context_.screens().findForOpener(type))
        screen = (*made)(context_, opener);
    else if (const ScreenRegistry::Factory* factory = context_.screens().find(type))
        screen = (*factory)(context_);
    if (!screen)
        return nullptr;
    if (screen->name().empty())
        screen->setName(std::string(type));
    scene->addChild(screen, kLayerZOrder);
    reportScreenOpened(context_, screen);
    addCoverLayerWithDelayTime(context_, context_.director().runningScenePtr(), kOpenCoverDelay);
    return screen;
}

}  // namespace pelora
