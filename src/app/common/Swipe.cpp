/*
 * Keeps a strip of banners turning without an end by sliding one inner node and moving the
 * outermost banner round to the other side. Starting it hooks up the touch listener and two
 * repeating timers, one for the wrapping and one for the automatic step. A touch holds the
 * automatic step back and drags the inner node; its release then chooses between a step, a press
 * and a snap, which all use the same search for the nearest banner.
 */
#include "src/app/common/Swipe.h"

#include <cmath>
#include <limits>

#include "platform/base/Lifetime.h"
#include "platform/scene/Actions.h"
#include "platform/ui/ScrollView.h"

namespace pelora {

namespace {

constexpr int kWrapTag = 4201;
constexpr int kAdvanceTag = 4202;
constexpr int kTapWindowTag = 4203;

}  // namespace

std::shared_ptr<swipe> swipe::create(const WidgetPtr& listNode, const NodePtr& innerNode,
                                     const std::shared_ptr<ScrollView>& enclosing,
                                     PressCallback onPress) {
    auto carousel = std::make_shared<swipe>();
    carousel->setName("swipe");
    carousel->start(listNode, innerNode, enclosing, std::move(onPress));
    return carousel;
}

// The width and the children are read once, here, so the banners must already hang in the inner
// node; ones added later are not picked up.
void swipe::start(const WidgetPtr& listNode, const NodePtr& innerNode,
                  const std::shared_ptr<ScrollView>& enclosing, PressCallback onPress) {
    listNode_ = listNode;
    inner_ = innerNode;
    enclosing_ = enclosing;
    onPress_ = std::move(onPress);
    width_ = listNode->contentSize().width;
    items_ = innerNode->children();

    listNode->setTouchEnabled(true);
    // The strip lies inside the lobby's list, which must still scroll under a vertical drag.
    listNode->setSwallowTouches(false);
    listNode->addTouchEventListener(
        withWeak(this, [](swipe& carousel, Widget& sender, TouchEventType type) {
            carousel.touched(sender, type);
        }));
    schedule(bindWeak(this, &swipe::wrapCheck), kWrapInterval, kWrapTag);
    restartAdvance();
}

float swipe::listX(const Node& banner) const {
    const NodePtr inner = inner_.lock();
    return banner.position().x + (inner ? inner->position().x : 0.0f);
}

// Index 1 is the leftmost banner at the time of the call, because wrapCheck reorders the items. An
// index of 0 or past the end does nothing.
void swipe::scrollToIndex(size_t index) {
    const NodePtr inner = inner_.lock();
    if (!inner || items_.empty() || index < 1 || index > items_.size())
        return;
    inner->stopAllActions();
    inner->setPosition(width_ / 2 - items_[index - 1]->position().x, inner->position().y);
}

NodePtr swipe::scroll(int step) {
    const NodePtr inner = inner_.lock();
    if (!inner || items_.empty())
        return nullptr;
    // With a width of 300 the centre is 150, so step +1 looks around 450; a banner found at 450
    // then slides by 150 - 450 = -300.
    const float target = width_ / 2 + static_cast<float>(step) * width_;
    NodePtr nearest;
    float best = std::numeric_limits<float>::infinity();
    for (const NodePtr& item : items_) {
        const float distance = std::fabs(listX(*item) - target);
        if (distance < best) {
            best = distance;
            nearest = item;
        }
    }
    inner->runAction(MoveBy::create(kStepTime, {width_ / 2 - listX(*nearest), 0}));
    return nearest;
}

// With a width of 300 the limits are 150 ± 300.3. Banners at list X 150, 450 and 750 become -150,
// 150 and 450: the last one passes 450.3 and goes to the front, while 450 itself stays.
void swipe::wrapCheck() {
    if (items_.size() < 2)
        return;
    const float centre = width_ / 2;
    // A copy of the pointer, since pop_back destroys the element it came from.
    const NodePtr last = items_.back();
    if (listX(*last) > centre + kWrapMargin * width_) {
        last->setPosition(items_.front()->position().x - width_, last->position().y);
        items_.pop_back();
        items_.insert(items_.begin(), last);
    }
    const NodePtr first = items_.front();
    if (listX(*first) < centre - kWrapMargin * width_) {
        first->setPosition(items_.back()->position().x + width_, first->position().y);
        items_.erase(items_.begin());
        items_.push_back(first);
    }
}

// Dropping the old timer first makes the full interval count from now, so a banner just released
// is not turned away early.
void swipe::restartAdvance() {
    unschedule(kAdvanceTag);
    schedule(withWeak(this,
                      [](swipe& carousel) {
                          if (!carousel.touching_)
                              carousel.scroll(+1);
                      }),
             kAdvanceInterval, kAdvanceTag);
}

float swipe::localX(Vec2 world) const {
    const WidgetPtr list = listNode_.lock();
    return list ? list->convertToNodeSpace(world).x : world.x;
}

void swipe::touched(Widget& listNode, TouchEventType type) {
    switch (type) {
        case TouchEventType::Began:
            previousX_ = localX(listNode.touchBeganPosition());
            tapWindowOpen_ = true;
            // A timer left from an earlier touch would close the new tap window too soon.
            unschedule(kTapWindowTag);
            scheduleOnce(withWeak(this, [](swipe& carousel) { carousel.tapWindowOpen_ = false; }),
                         kTapWindow, kTapWindowTag);
            touching_ = true;
            return;
        case TouchEventType::Moved: {
            if (items_.size() < 2)
                return;
            const Vec2 from = listNode.convertToNodeSpace(listNode.touchBeganPosition());
            const Vec2 now = listNode.convertToNodeSpace(listNode.touchMovePosition());
            // Compares the whole way from the start of the touch, not the last move. Once
            // scrolling is off, it stays off until released() turns it on again, which is why a
            // cancelled touch goes there too.
            if (std::fabs(now.x - from.x) > std::fabs(now.y - from.y)) {
                if (auto enclosing = enclosing_.lock())
                    enclosing->setScrollingEnabled(false);
            }
            if (const NodePtr inner = inner_.lock()) {
                // A finger going from 100 to 120 moves the banners by 10.
                inner->setPosition(inner->position().x + (now.x - previousX_) / 2,
                                   inner->position().y);
            }
            previousX_ = now.x;
            return;
        }
        case TouchEventType::Ended:
        case TouchEventType::Canceled:
            released(listNode);
            return;
    }
}

void swipe::released(Widget& listNode) {
    touching_ = false;
    if (auto enclosing = enclosing_.lock())
        enclosing->setScrollingEnabled(true);
    const bool several = items_.size() >= 2;
    if (several)
        restartAdvance();
    const float travelled =
        localX(listNode.touchEndPosition()) - localX(listNode.touchBeganPosition());
    // A swipe to the right brings in the left neighbour. With a width of 300, a quick 40 to the
    // right has dragged that neighbour from -150 to -130, still the nearest to -150, so it slides
    // by 280. A lone banner has no neighbour, so any quick touch on it counts as a press.
    if (tapWindowOpen_ && std::fabs(travelled) > kPressTolerance && several) {
        scroll(travelled > 0 ? -1 : +1);
    } else if (tapWindowOpen_) {
        NodePtr banner = scroll(0);
        if (banner && onPress_)
            onPress_(*banner);
    } else if (several) {
        scroll(0);
    }
}

}  // namespace pelora
