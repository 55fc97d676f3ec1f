#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/scene/Node.h"
#include "platform/ui/Widget.h"

namespace pelora {

class ScrollView;

// The endless banner strip. The banners hang in an inner node that moves sideways under a
// fixed touch area; the strip turns by itself every 3 s, follows a finger at half speed,
// snaps to the nearest banner, turns to the neighbour on a quick swipe and reports a tap.
// Banners are anchored at their centre; the one whose list X (its X plus the inner node's)
// is half the strip's width stands in the middle.
//
// The carousel is a node of its own: its timers run while it is in the tree and stop with
// it. The creator adds it under the strip.
class swipe : public Node {
  public:
    using PressCallback = std::function<void(Node& banner)>;

    static constexpr float kAdvanceInterval = 3.0f;
    static constexpr float kWrapInterval = 0.1f;
    static constexpr float kTapWindow = 0.3f;
    static constexpr float kStepTime = 0.2f;
    // A banner one width beside the centre stays where it is.
    static constexpr float kWrapMargin = 1.001f;
    // Farther than this, sideways, a short touch is a swipe rather than a press.
    static constexpr float kPressTolerance = 0.01f;

    // `listNode` takes the touches; the items are `innerNode`'s children in the order they
    // were added. `enclosing` (may be null) stops scrolling during a sideways drag.
    static std::shared_ptr<swipe> create(const WidgetPtr& listNode, const NodePtr& innerNode,
                                         const std::shared_ptr<ScrollView>& enclosing,
                                         PressCallback onPress);

    // Stops every move of the inner node and centres item `index` (counted from 1) at once.
    void scrollToIndex(size_t index);
    // One step: the banner nearest to the centre plus `step` widths (-1, 0 or +1) slides to
    // the centre in 0.2 s, added to whatever move runs already. Null without banners.
    NodePtr scroll(int step);

    // The banners from left to right, as the wrap check keeps them.
    const std::vector<NodePtr>& items() const { return items_; }
    float listX(const Node& banner) const;
    bool isTouching() const { return touching_; }

  private:
    void start(const WidgetPtr& listNode, const NodePtr& innerNode,
               const std::shared_ptr<ScrollView>& enclosing, PressCallback onPress);
    void wrapCheck();
    void restartAdvance();
    void touched(Widget& listNode, TouchEventType type);
    void released(Widget& listNode);
    float localX(Vec2 world) const;

    std::weak_ptr<Widget> listNode_;
    std::weak_ptr<Node> inner_;
    std::weak_ptr<ScrollView> enclosing_;
    PressCallback onPress_;
    std::vector<NodePtr> items_;
    float width_ = 0;
    bool touching_ = false;
    bool tapWindowOpen_ = false;
    float previousX_ = 0;
};

}  // namespace pelora
