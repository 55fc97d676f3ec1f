/*
 * Creates scenes under shared ownership, and clones one by filling a fresh scene.
 */
#include "platform/scene/Scene.h"

namespace pelora {

std::shared_ptr<Scene> Scene::create() {
    return std::make_shared<Scene>();
}

NodePtr Scene::cloneSelf() const {
    auto copy = Scene::create();
    copyBaseInto(*copy);
    return copy;
}

}  // namespace pelora
