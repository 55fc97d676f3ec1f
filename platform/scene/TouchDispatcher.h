#pragma once

#include <memory>
#include <vector>

#include "platform/scene/Node.h"

namespace pelora {

class Scene;

enum class TouchPhase { Began, Moved, Ended, Cancelled };

// Hands touches to the TouchListeners of a scene. A new touch is offered from the top of the
// drawing order down (children with negative z below their parent, the parent, then the
// other children; the last drawn is the topmost) to visible, running nodes whose listener is
// enabled. Every node whose onBegan answers true takes the touch and receives the rest of it;
// a swallowing taker hides the touch from everything below it.
class TouchDispatcher {
  public:
    void dispatch(Scene* scene, TouchPhase phase, int id, Vec2 location);
    // Ends every touch in progress with onCancelled (the app went to the background).
    void cancelAll();
    size_t touchesInProgress() const { return touches_.size(); }

  private:
    struct Taker {
        NodeWeak node;
        std::weak_ptr<TouchListener> listener;
    };
    struct ActiveTouch {
        Touch touch;
        std::vector<Taker> takers;
    };

    void begin(Scene* scene, int id, Vec2 location);
    void deliver(ActiveTouch touch, TouchPhase phase);

    std::vector<ActiveTouch> touches_;
};

}  // namespace pelora
