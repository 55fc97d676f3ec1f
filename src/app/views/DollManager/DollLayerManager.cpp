/*
 * Ties each notification name in a fixed table to a screen type and opens that screen when the
 * name is posted. Opening finds the factory and the running scene before it builds anything, then
 * adds the screen, reports it and covers the scene.
 */
#include "src/app/views/DollManager/DollLayerManager.h"

#include "platform/scene/Director.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/Transitions.h"

namespace pelora {

DollLayerManager::DollLayerManager(AppContext& context) : context_(context) {
    for (const auto& [name, type] : kRows) {
        context_.notifications().addObserver(
            name, token_.watch(),
            [this, type = type](const NotificationParam&) { openLayerWithType(type); });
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

std::shared_ptr<Node> DollLayerManager::openLayerWithType(std::string_view type) {
    if (!isManagedType(type))
        return nullptr;
    const ScreenRegistry::Factory* factory = context_.screens().find(type);
    Scene* scene = context_.director().runningScene();
    if (!factory || !scene)
        return nullptr;
    // A factory may decline: YiYuanLayer::createForOpenRoom returns null when it finds no usable
    // machine id, and then no cover is laid.
    std::shared_ptr<Node> screen = (*factory)(context_);
    if (!screen)
        return nullptr;
    // A name the factory has already set is kept.
    if (screen->name().empty())
        screen->setName(std::string(type));
    scene->addChild(screen, kLayerZOrder);
    reportScreenOpened(context_, screen);
    addCoverLayerWithDelayTime(context_, context_.director().runningScenePtr(), kOpenCoverDelay);
    return screen;
}

}  // namespace pelora
