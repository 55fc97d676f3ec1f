/*
 * Connects touches, a timer and a child container to the motion model, and turns the model's
 * signals into a moved container, an updated bar and listener events. One touch at a time,
 * arriving directly or through a child's reports, feeds the model until it is released. A
 * fixed-step timer then carries on any glide, bounce or timed move and stops once the model rests.
 * The container and bar are ordinary children found by type, so a clone can adopt its copies when
 * they are first needed.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/render/Painter.h"

namespace pelora {

namespace {

// Timer tags of the view's own timers; screens tag theirs from 0 up.
constexpr int kTickTag = -0x5c01;
constexpr int kBarHideTag = -0x5c02;

constexpr float kBarThickness = 4;
constexpr float kBarMargin = 2;
constexpr float kBarMinLength = 16;
constexpr float kBarShrunkLength = 8;
constexpr float kBarHideDelay = 0.8f;
constexpr int kBarZOrder = 1000;
constexpr Color3B kBarColor{0x5b, 0x2a, 0x86};
constexpr uint8_t kBarOpacity = 150;

}  // namespace

// The scrolling container; its own type so a cloned view can tell it from content that
// someone added straight to the view.
class ScrollView::Inner final : public Panel {
  protected:
    // Without this override a clone would hold a plain Panel, which adoptParts does not recognise,
    // and the view would add a second, empty container.
    NodePtr cloneSelf() const override {
        auto p = std::make_shared<Inner>();
        copyPanelInto(*p);
        return p;
    }
};

class ScrollView::Bar final : public Node {
  public:
    void draw(Painter& painter, const Affine& world, float opacity) override {
        const Size s = contentSize();
        painter.fillRect(world, Rect(0, 0, s.width, s.height), kBarColor, opacity);
    }

  protected:
    NodePtr cloneSelf() const override {
        auto b = std::make_shared<Bar>();
        copyBaseInto(*b);
        return b;
    }
};

ScrollViewPtr ScrollView::create() {
    auto v = std::make_shared<ScrollView>();
    // Not done in the constructor, because cloneSelf runs that too and the clone would get a new
    // container besides the cloned one.
    v->adoptParts();
    return v;
}

ScrollView::ScrollView() {
    setClippingEnabled(true);
    setTouchEnabled(true);
    motion_.setAxes(false, true);
}

ScrollView::~ScrollView() = default;

// Looks among the children before creating what is missing, so repeated calls add nothing. The raw
// pointers are valid as long as the parts remain children, since the tree owns them.
void ScrollView::adoptParts() {
    for (const NodePtr& child : children()) {
        if (!inner_)
            inner_ = dynamic_cast<Inner*>(child.get());
        if (!bar_)
            bar_ = dynamic_cast<Bar*>(child.get());
    }
    if (!inner_) {
        auto inner = std::make_shared<Inner>();
        inner->setContentSize(contentSize());
        inner_ = inner.get();
        addChild(inner);
    }
    if (!bar_) {
        auto bar = std::make_shared<Bar>();
        bar->setVisible(false);
        bar->setOpacity(kBarOpacity);
        bar_ = bar.get();
        addChild(bar, kBarZOrder);
    }
}

Panel& ScrollView::innerContainer() {
    if (!inner_)
        adoptParts();
    return *inner_;
}

PanelPtr ScrollView::innerContainerPtr() {
    return std::static_pointer_cast<Panel>(innerContainer().self());
}

void ScrollView::setDirection(Direction direction) {
    direction_ = direction;
    motion_.setAxes(direction != Direction::Vertical, direction != Direction::Horizontal);
}

// Handing the container's present size back recomputes the range for the new view, which also
// stops any motion and returns to the top left.
void ScrollView::setContentSize(Size size) {
    Node::setContentSize(size);
    setInnerContainerSize(innerContainer().contentSize());
}

void ScrollView::setInnerContainerSize(Size size) {
    Panel& inner = innerContainer();
    motion_.setSizes(contentSize(), size);
    inner.setContentSize(motion_.contentSize());
    // setSizes returns no signals, so the position is copied here and no Scrolling event goes out.
    inner.setPosition(motion_.position());
    syncBar();
}

Size ScrollView::innerContainerSize() {
    return innerContainer().contentSize();
}

Vec2 ScrollView::innerContainerPosition() {
    return innerContainer().position();
}

void ScrollView::setInnerContainerPosition(Vec2 position) {
    apply(motion_.jumpTo(position));
}

void ScrollView::setBounceEnabled(bool on) {
    motion_.setBounceEnabled(on);
}

void ScrollView::setInertiaScrollEnabled(bool on) {
    motion_.setInertiaEnabled(on);
}

void ScrollView::setScrollBarEnabled(bool on) {
    scrollBarEnabled_ = on;
    if (!on && bar_)
        bar_->setVisible(false);
}

bool ScrollView::isScrollBarShown() const {
    return bar_ && bar_->isVisible();
}

Vec2 ScrollView::positionForPercent(Vec2 current, std::optional<float> horizontal,
                                    std::optional<float> vertical) {
    innerContainer();
    const Vec2 lo = motion_.minPosition();
    Vec2 p = current;
    if (horizontal)
        p.x = lo.x * std::clamp(*horizontal, 0.0f, 100.0f) / 100.0f;
    // y runs the other way from x: with a lower limit of -300, 25 percent gives -300 + 75 = -225,
    // while for x it gives -75.
    if (vertical)
        p.y = lo.y - lo.y * std::clamp(*vertical, 0.0f, 100.0f) / 100.0f;
    return p;
}

void ScrollView::jumpToTop() {
    jumpToPercentVertical(0);
}
void ScrollView::jumpToBottom() {
    jumpToPercentVertical(100);
}
void ScrollView::jumpToLeft() {
    jumpToPercentHorizontal(0);
}
void ScrollView::jumpToRight() {
    jumpToPercentHorizontal(100);
}

void ScrollView::jumpToPercentVertical(float percent) {
    apply(motion_.jumpTo(positionForPercent(motion_.position(), std::nullopt, percent)));
}

void ScrollView::jumpToPercentHorizontal(float percent) {
    apply(motion_.jumpTo(positionForPercent(motion_.position(), percent, std::nullopt)));
}

void ScrollView::scrollToTop(float seconds, bool attenuated) {
    scrollToPercentVertical(0, seconds, attenuated);
}

void ScrollView::scrollToBottom(float seconds, bool attenuated) {
    scrollToPercentVertical(100, seconds, attenuated);
}

void ScrollView::scrollToPercentVertical(float percent, float seconds, bool attenuated) {
    // Without a positive duration this is a jump and apply reports it here; otherwise the signals
    // are empty and the timer does the moving.
    apply(motion_.scrollTo(positionForPercent(motion_.position(), std::nullopt, percent), seconds,
                           attenuated));
    startTicking();
}

void ScrollView::scrollToPercentHorizontal(float percent, float seconds, bool attenuated) {
    apply(motion_.scrollTo(positionForPercent(motion_.position(), percent, std::nullopt), seconds,
                           attenuated));
    startTicking();
}

void ScrollView::stopAutoScroll() {
    // Stopping the model in mid-drag would make it ignore the finger's further moves.
    if (!motion_.isDragging())
        motion_.stop();
}

// --- Touches ----------------------------------------------------------------------------

void ScrollView::followTouch(const Touch& touch, bool direct) {
    following_ = true;
    touchId_ = touch.id;
    direct_ = direct;
    takenOver_ = false;
    touchStart_ = lastTouch_ = touch.location;
    motion_.beginDrag();
    // The timer runs during the drag too, since the model dates its samples by the steps taken;
    // without them a finger that paused before lifting would still flick.
    startTicking();
}

void ScrollView::dragTo(const Touch& touch) {
    const Vec2 delta = convertToNodeSpace(touch.location) - convertToNodeSpace(lastTouch_);
    // Updated even while scrolling is off, so switching it back on does not make the content leap
    // by the distance missed.
    lastTouch_ = touch.location;
    if (!scrollingEnabled_)
        return;
    apply(motion_.drag(delta));
}

void ScrollView::releaseTouch() {
    following_ = false;
    sender_.reset();
    apply(motion_.endDrag());
    // A glide or bounce still needs the timer; tick removes it once the model rests.
    if (motion_.isIdle())
        unschedule(kTickTag);
}

bool ScrollView::followingLiveTouch() const {
    if (!following_)
        return false;
    if (direct_)
        return isTrackingTouch();
    // The child that reported the touch may have left the list (a reload) without the
    // touch's end ever reaching it; such a touch is over for the view too.
    NodePtr sender = sender_.lock();
    if (!sender || !static_cast<Widget&>(*sender).isTrackingTouch())
        return false;
    for (const Node* n = sender->parent(); n; n = n->parent()) {
        if (n == this)
            return true;
    }
    return false;
}

bool ScrollView::onTouchBegan(const Touch& touch) {
    if (followingLiveTouch()) {
        // A touch a child already reports is followed through those reports; taking it
        // here as well would drag the content twice. A second finger is not followed.
        return false;
    }
    // The followed touch is over, but its end was not handled here. Closing it first takes the
    // model out of dragging even if the base class then refuses the new touch.
    if (following_)
        releaseTouch();
    if (!Widget::onTouchBegan(touch))
        return false;
    followTouch(touch, true);
    return true;
}

void ScrollView::onTouchMoved(const Touch& touch) {
    Widget::onTouchMoved(touch);
    if (!following_ || !direct_ || touch.id != touchId_)
        return;
    if ((touch.location - touchStart_).length() > kDragThreshold)
        markTouchAsDrag();
    dragTo(touch);
}

void ScrollView::onTouchEnded(const Touch& touch) {
    Widget::onTouchEnded(touch);
    if (following_ && direct_ && touch.id == touchId_)
        releaseTouch();
}

void ScrollView::onTouchCancelled(const Touch& touch) {
    Widget::onTouchCancelled(touch);
    if (following_ && direct_ && touch.id == touchId_)
        releaseTouch();
}

void ScrollView::interceptTouchEvent(TouchEventType type, Widget& sender, const Touch& touch) {
    switch (type) {
        case TouchEventType::Began:
            if (followingLiveTouch() || !isTouchEnabled() || !isEnabled() || !isVisibleInTree())
                return;
            if (following_)
                releaseTouch();
            // Following starts at once, which halts a glide under the finger even if the touch
            // never travels far enough to be taken over.
            followTouch(touch, false);
            sender_ = sender.weak();
            return;
        case TouchEventType::Moved: {
            if (!following_ || direct_ || touch.id != touchId_)
                return;
            if (!takenOver_) {
                const Vec2 d = touch.location - touchStart_;
                // Just the travel along the scrolling axis counts: in a vertical view a move of
                // (30, 5) measures 5 and stays with the child.
                const float along = direction_ == Direction::Vertical     ? std::fabs(d.y)
                                    : direction_ == Direction::Horizontal ? std::fabs(d.x)
                                                                          : d.length();
                if (!scrollingEnabled_ || along <= kDragThreshold) {
                    // Keeping up with the finger here avoids a jump on takeover: reports at 8 and
                    // then 15 units drag the content by 7, not 15.
                    lastTouch_ = touch.location;
                    return;
                }
                takenOver_ = true;
                sender.markTouchAsDrag();
            }
            dragTo(touch);
            return;
        }
        case TouchEventType::Ended:
        case TouchEventType::Canceled:
            if (following_ && !direct_ && touch.id == touchId_)
                releaseTouch();
            return;
    }
}

// --- Motion -----------------------------------------------------------------------------

void ScrollView::startTicking() {
    if (isScheduled(kTickTag))
        return;
    // The scheduled callback holds a weak reference so that it does not keep the view alive.
    NodeWeak weak = weak_from_this();
    schedule(
        [weak] {
            if (NodePtr n = weak.lock())
                static_cast<ScrollView&>(*n).tick();
        },
        kStep, kTickTag);
}

void ScrollView::tick() {
    apply(motion_.step(kStep));
    // A followed touch keeps the timer even when the model has gone idle, for instance through a
    // jump made during the drag.
    if (motion_.isIdle() && !following_)
        unschedule(kTickTag);
}

void ScrollView::apply(const ScrollSignals& signals) {
    if (signals.scrolled) {
        innerContainer().setPosition(motion_.position());
        syncBar();
    }
    if (!eventCallback_)
        return;
    // A listener may remove the view; it stays alive until the announcements are done.
    NodePtr keep = weak_from_this().lock();
    // Called through a copy, because a listener may install another one while it runs; the rest of
    // this round still goes to the first.
    const EventCallback callback = eventCallback_;
    if (signals.scrolled)
        callback(*this, ScrollViewEvent::Scrolling);
    if (signals.bounceTop)
        callback(*this, ScrollViewEvent::BounceTop);
    if (signals.bounceBottom)
        callback(*this, ScrollViewEvent::BounceBottom);
    if (signals.bounceLeft)
        callback(*this, ScrollViewEvent::BounceLeft);
    if (signals.bounceRight)
        callback(*this, ScrollViewEvent::BounceRight);
    if (signals.autoScrollEnded)
        callback(*this, ScrollViewEvent::AutoScrollEnded);
}

void ScrollView::syncBar() {
    if (!bar_)
        return;
    const Size view = contentSize();
    const Size content = motion_.contentSize();
    const bool vertical = direction_ != Direction::Horizontal;
    const float viewLen = vertical ? view.height : view.width;
    const float contentLen = vertical ? content.height : content.width;
    if (!scrollBarEnabled_ || contentLen <= viewLen + 0.5f || viewLen <= 0) {
        bar_->setVisible(false);
        return;
    }
    const Vec2 over = motion_.overshoot();
    const Vec2 lo = motion_.minPosition();
    const Vec2 pos = motion_.position();
    // A view of 200 over content of 500 gives a bar of 80; pulled 30 past the edge, it shrinks to
    // 50.
    float length = std::max(viewLen * viewLen / contentLen, kBarMinLength);
    length = std::max(length - std::fabs(vertical ? over.y : over.x), kBarShrunkLength);
    if (vertical) {
        // At the lowest y the top of the content shows, so the bar stands at the top.
        const float t = lo.y < 0 ? std::clamp((pos.y - lo.y) / -lo.y, 0.0f, 1.0f) : 0.0f;
        bar_->setContentSize({kBarThickness, length});
        // With the same 200 and 500 the range is -300 to 0: at -300, t is 0 and the bar sits at y
        // = 120, its upper end level with the view's; at 0, t is 1 and it sits at y = 0.
        bar_->setPosition(view.width - kBarThickness - kBarMargin,
                          (view.height - length) * (1 - t));
    } else {
        const float t = lo.x < 0 ? std::clamp(pos.x / lo.x, 0.0f, 1.0f) : 0.0f;
        bar_->setContentSize({length, kBarThickness});
        bar_->setPosition((view.width - length) * t, kBarMargin);
    }
    // While the view is not running the bar is just laid out, neither made visible nor given a
    // hide timer.
    if (!isRunning())
        return;
    bar_->setVisible(true);
    // Dropping the pending timer restarts the delay, so the bar hides 0.8 s after the last update.
    unschedule(kBarHideTag);
    NodeWeak weak = weak_from_this();
    scheduleOnce(
        [weak] {
            if (NodePtr n = weak.lock()) {
                if (auto* bar = static_cast<ScrollView&>(*n).bar_)
                    bar->setVisible(false);
            }
        },
        kBarHideDelay, kBarHideTag);
}

NodePtr ScrollView::cloneSelf() const {
    // The copy's container and bar arrive as cloned children and are adopted on first use.
    auto v = std::make_shared<ScrollView>();
    copyScrollViewInto(*v);
    return v;
}

// The model is copied whole so that its sizes and position match the cloned container, then
// stopped because the copy has no tick timer and follows no touch. The listener is not copied, and
// the part pointers stay null until adoptParts finds the cloned children.
void ScrollView::copyScrollViewInto(ScrollView& target) const {
    copyPanelInto(target);
    target.direction_ = direction_;
    target.motion_ = motion_;
    target.motion_.stop();
    target.scrollBarEnabled_ = scrollBarEnabled_;
    target.scrollingEnabled_ = scrollingEnabled_;
}

}  // namespace pelora
