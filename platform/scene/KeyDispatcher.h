#pragma once

#include <memory>
#include <vector>

#include "platform/scene/Node.h"

namespace pelora {

class Scene;

enum class KeyPhase { Down, Up };

// Hands key presses to the KeyListeners of a scene (see KeyListener for the order). A down
// for a key already held is the system's repeat and is dropped; an up for a key not held
// (pressed before a scene change, or released twice) is dropped too.
class KeyDispatcher {
  public:
    void dispatch(Scene* scene, KeyPhase phase, Key key);
    // Lets go of every held key, as if each went up (the window lost the keyboard).
    void releaseAll();
    bool isHeld(Key key) const;
    size_t keysHeld() const { return held_.size(); }

  private:
    struct Offered {
        NodeWeak node;
        std::weak_ptr<KeyListener> listener;
    };
    struct HeldKey {
        Key key;
        std::vector<Offered> offered;
    };

    void press(Scene* scene, Key key);
    void release(HeldKey held);

    std::vector<HeldKey> held_;
};

}  // namespace pelora
