#pragma once

#include <functional>
#include <optional>

#include "platform/ui/Panel.h"
#include "platform/ui/ScrollMotion.h"

namespace pelora {

class ScrollView;
using ScrollViewPtr = std::shared_ptr<ScrollView>;

enum class ScrollViewEvent {
    Scrolling,
    BounceTop,
    BounceBottom,
    BounceLeft,
    BounceRight,
    AutoScrollEnded,
};

// A window onto a larger inner container that a finger drags, flicks and, with bounce
// on, pulls past the ends (it springs back, announcing the bounce at that end). Content
// goes into innerContainer(); the view clips it.
//
// Touches reach the view directly on its empty parts and, on its touchable children,
// through their reports: once such a touch travels further than kDragThreshold along a
// scrolling axis the view takes it over, so the child sees a drag rather than a tap.
//
// Motion runs on a fixed step of kStep seconds, timed by the view's own timer, so it
// comes out the same however the frames fall. Events are announced after the content
// has moved: Scrolling, then any bounce, then AutoScrollEnded.
class ScrollView : public Panel {
  public:
    enum class Direction { Vertical, Horizontal, Both };
    using EventCallback = std::function<void(ScrollView& sender, ScrollViewEvent event)>;

    static constexpr float kStep = 1.0f / 60.0f;
    // In world (design) units.
    static constexpr float kDragThreshold = 12.0f;

    static ScrollViewPtr create();
    ScrollView();
    ~ScrollView() override;

    static constexpr const char* kTypeName = "ScrollView";
    const char* typeName() const override { return kTypeName; }

    virtual void setDirection(Direction direction);
    Direction direction() const { return direction_; }

    // The container that scrolls. Never smaller than the view.
    Panel& innerContainer();
    PanelPtr innerContainerPtr();
    // Changing the size shows the top (and left edge) of the content.
    void setInnerContainerSize(Size size);
    Size innerContainerSize();
    Vec2 innerContainerPosition();
    // Clamped into the scrollable range.
    void setInnerContainerPosition(Vec2 position);

    void setContentSize(Size size) override;

    void setBounceEnabled(bool on);
    bool isBounceEnabled() const { return motion_.bounceEnabled(); }
    void setInertiaScrollEnabled(bool on);
    bool isInertiaScrollEnabled() const { return motion_.inertiaEnabled(); }
    void setScrollBarEnabled(bool on);
    bool isScrollBarEnabled() const { return scrollBarEnabled_; }
    // The bar shows while the content moves and fades from view shortly after it rests.
    bool isScrollBarShown() const;
    // While off, a finger dragging over the view does not move the content; a drag in
    // progress continues to be followed and moves it again once scrolling is back on.
    void setScrollingEnabled(bool on) { scrollingEnabled_ = on; }
    bool isScrollingEnabled() const { return scrollingEnabled_; }

    void addEventListener(EventCallback callback) { eventCallback_ = std::move(callback); }

    // Straight to a place, no AutoScrollEnded.
    void jumpToTop();
    void jumpToBottom();
    void jumpToLeft();
    void jumpToRight();
    // 0 shows the top, 100 the bottom.
    void jumpToPercentVertical(float percent);
    // 0 shows the left edge, 100 the right edge.
    void jumpToPercentHorizontal(float percent);
    // Timed moves; AutoScrollEnded when they arrive. `attenuated` eases out.
    void scrollToTop(float seconds, bool attenuated);
    void scrollToBottom(float seconds, bool attenuated);
    void scrollToPercentVertical(float percent, float seconds, bool attenuated);
    void scrollToPercentHorizontal(float percent, float seconds, bool attenuated);
    void stopAutoScroll();
    bool isAutoScrolling() const { return !motion_.isIdle() && !motion_.isDragging(); }

    void interceptTouchEvent(TouchEventType type, Widget& sender, const Touch& touch) override;

  protected:
    bool onTouchBegan(const Touch& touch) override;
    void onTouchMoved(const Touch& touch) override;
    void onTouchEnded(const Touch& touch) override;
    void onTouchCancelled(const Touch& touch) override;

    NodePtr cloneSelf() const override;
    void copyScrollViewInto(ScrollView& target) const;
    // Inner container positions for percentages.
    Vec2 positionForPercent(Vec2 current, std::optional<float> horizontal,
                            std::optional<float> vertical);
    void apply(const ScrollSignals& signals);

  private:
    class Bar;
    class Inner;

    void adoptParts();
    bool followingLiveTouch() const;
    void followTouch(const Touch& touch, bool direct);
    void dragTo(const Touch& touch);
    void releaseTouch();
    void startTicking();
    void tick();
    void syncBar();

    Direction direction_ = Direction::Vertical;
    ScrollMotion motion_;
    bool scrollBarEnabled_ = true;
    bool scrollingEnabled_ = true;
    EventCallback eventCallback_;

    // Children of this view, owned through the tree; found again after a clone.
    Panel* inner_ = nullptr;
    Bar* bar_ = nullptr;

    // The touch being followed, if any.
    bool following_ = false;
    int touchId_ = 0;
    bool direct_ = false;
    bool takenOver_ = false;
    Vec2 touchStart_;
    Vec2 lastTouch_;
    std::weak_ptr<Node> sender_;
};

}  // namespace pelora
