#include "platform/ui/Widget.h"

namespace pelora {

WidgetPtr Widget::create() {
    return std::make_shared<Widget>();
}

// Widgets stand on their centre unless told otherwise; containers on their corner.
Widget::Widget() {
    setAnchorPoint({0.5f, 0.5f});
}
Widget::~Widget() = default;

void Widget::onEnter() {
    Node::onEnter();
    ensureListener();
}

void Widget::ensureListener() {
    if (listener_ || weak_from_this().expired())
        return;
    listener_ = std::make_shared<TouchListener>();
    // The listener lives in the node, but the dispatcher may hold it a little longer;
    // a weak owner keeps a late touch from reaching a widget that is gone.
    NodeWeak weak = weak_from_this();
    listener_->onBegan = [weak](const Touch& t) {
        NodePtr n = weak.lock();
        return n && static_cast<Widget&>(*n).handleTouchBegan(t);
    };
    listener_->onMoved = [weak](const Touch& t) {
        if (NodePtr n = weak.lock())
            static_cast<Widget&>(*n).handleTouchMoved(t);
    };
    listener_->onEnded = [weak](const Touch& t) {
        if (NodePtr n = weak.lock())
            static_cast<Widget&>(*n).handleTouchEnded(t);
    };
    listener_->onCancelled = [weak](const Touch& t) {
        if (NodePtr n = weak.lock())
            static_cast<Widget&>(*n).handleTouchCancelled(t);
    };
    listener_->swallow = swallow_;
    listener_->enabled = touchEnabled_;
    setTouchListener(listener_);
}

void Widget::setTouchEnabled(bool enabled) {
    touchEnabled_ = enabled;
    ensureListener();
    if (listener_)
        listener_->enabled = enabled;
}

void Widget::setSwallowTouches(bool swallow) {
    swallow_ = swallow;
    if (listener_)
        listener_->swallow = swallow;
}

void Widget::setEnabled(bool enabled) {
    enabled_ = enabled;
    setBright(enabled);
    if (!enabled)
        setHighlighted(false);
}

void Widget::setBright(bool bright) {
    if (bright_ == bright)
        return;
    bright_ = bright;
    setNeedsRedraw();
    onBrightChanged();
}

std::string Widget::owningLayoutName() const {
    for (const Node* n = this; n; n = n->parent()) {
        if (auto* w = dynamic_cast<const Widget*>(n); w && !w->layoutName_.empty()) {
            return w->layoutName_;
        }
    }
    return {};
}

bool Widget::hitTest(Vec2 world) const {
    const Affine toWorld = nodeToWorldTransform();
    // Scaled to nothing (a dialog about to pop in from scale 0) it covers no point of the
    // screen; there is no way back from the screen into it to test one.
    if (toWorld.a * toWorld.d - toWorld.b * toWorld.c == 0)
        return false;
    const Size s = contentSize();
    if (!Rect(0, 0, s.width, s.height).contains(toWorld.inverted().apply(world)))
        return false;
    for (const Node* p = parent(); p; p = p->parent()) {
        if (auto clip = p->clipRect(); clip && !clip->contains(p->convertToNodeSpace(world))) {
            return false;
        }
    }
    return true;
}

bool Widget::ancestorsEnabled() const {
    for (const Node* p = parent(); p; p = p->parent()) {
        if (auto* w = dynamic_cast<const Widget*>(p); w && !w->enabled_)
            return false;
    }
    return true;
}

void Widget::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    setNeedsRedraw();
    onHighlightChanged(highlighted);
}

void Widget::markTouchAsDrag() {
    if (!tracking_)
        return;
    dragged_ = true;
    setHighlighted(false);
}

void Widget::interceptTouchEvent(TouchEventType, Widget&, const Touch&) {}

void Widget::reportToAncestors(TouchEventType type, const Touch& touch) {
    // Each ancestor may remove this widget from the tree, so the chain is walked over
    // strong references taken before any of them runs.
    std::vector<NodePtr> chain;
    for (Node* p = parent(); p; p = p->parent()) {
        if (dynamic_cast<Widget*>(p))
            chain.push_back(p->self());
    }
    for (const NodePtr& n : chain)
        static_cast<Widget&>(*n).interceptTouchEvent(type, *this, touch);
}

bool Widget::handleTouchBegan(const Touch& touch) {
    if (!touchEnabled_)
        return false;
    return onTouchBegan(touch);
}
void Widget::handleTouchMoved(const Touch& touch) {
    onTouchMoved(touch);
}
void Widget::handleTouchEnded(const Touch& touch) {
    onTouchEnded(touch);
}
void Widget::handleTouchCancelled(const Touch& touch) {
    onTouchCancelled(touch);
}

bool Widget::onTouchBegan(const Touch& touch) {
    if (!enabled_ || !ancestorsEnabled() || !isVisibleInTree() || !hitTest(touch.location)) {
        return false;
    }
    tracking_ = true;
    dragged_ = false;
    touchBegan_ = touchMove_ = touch.location;
    setHighlighted(true);
    reportToAncestors(TouchEventType::Began, touch);
    if (TouchCallback cb = touchCallback_)
        cb(*this, TouchEventType::Began);
    return true;
}

void Widget::onTouchMoved(const Touch& touch) {
    if (!tracking_)
        return;
    touchMove_ = touch.location;
    // The widget hears the move before any enclosing scroll view does, so it can switch
    // that scrolling off (a sideways banner swipe) before the content moves.
    if (TouchCallback cb = touchCallback_)
        cb(*this, TouchEventType::Moved);
    reportToAncestors(TouchEventType::Moved, touch);
    setHighlighted(tracking_ && !dragged_ && enabled_ && hitTest(touch.location));
}

void Widget::onTouchEnded(const Touch& touch) {
    if (!tracking_)
        return;
    tracking_ = false;
    touchEnd_ = touch.location;
    const bool click = highlighted_ && !dragged_ && enabled_ && hitTest(touch.location);
    setHighlighted(false);
    reportToAncestors(TouchEventType::Ended, touch);
    if (TouchCallback cb = touchCallback_) {
        cb(*this, click ? TouchEventType::Ended : TouchEventType::Canceled);
    }
    if (click) {
        if (ClickCallback cb = clickCallback_)
            cb(*this);
    }
}

void Widget::onTouchCancelled(const Touch& touch) {
    if (!tracking_)
        return;
    tracking_ = false;
    touchEnd_ = touch.location;
    setHighlighted(false);
    reportToAncestors(TouchEventType::Canceled, touch);
    if (TouchCallback cb = touchCallback_)
        cb(*this, TouchEventType::Canceled);
}

NodePtr Widget::cloneSelf() const {
    auto w = std::make_shared<Widget>();
    copyWidgetInto(*w);
    return w;
}

void Widget::copyWidgetInto(Widget& target) const {
    copyBaseInto(target);
    target.touchEnabled_ = touchEnabled_;
    target.swallow_ = swallow_;
    target.enabled_ = enabled_;
    target.bright_ = bright_;
    // A copy taken out of its layout keeps the layout's name for its lookups' errors.
    target.layoutName_ = owningLayoutName();
    // Only a copy of a whole layout is a layout of its own; a copied row stays part of the
    // screen it is added to.
    target.layoutRoot_ = layoutRoot_;
}

}  // namespace pelora
