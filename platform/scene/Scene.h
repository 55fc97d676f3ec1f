#pragma once

#include <memory>

#include "platform/scene/Node.h"

namespace pelora {

// The root of a tree the Director shows. Screens are layers added on top of it.
class Scene : public Node {
  public:
    static std::shared_ptr<Scene> create();
    Scene() = default;

  protected:
    NodePtr cloneSelf() const override;
};

using ScenePtr = std::shared_ptr<Scene>;

}  // namespace pelora
