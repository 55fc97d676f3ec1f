#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/scene/Node.h"

namespace pelora {

class Widget;
using WidgetPtr = std::shared_ptr<Widget>;

enum class TouchEventType { Began, Moved, Ended, Canceled };

// The base of every layout widget: a node that can take touches, report their phases and
// clicks, and be found by name in a loaded layout.
//
// A touch that begins inside the widget is followed to its end. It ends as `Ended`
// (followed by a click) when the finger lifts inside the widget and the touch never
// became a drag; otherwise it ends as `Canceled`. A touch becomes a drag when an
// enclosing scroll view takes it over because the finger travelled too far: that is
// what keeps a row from being tapped while the list under it is scrolled.
//
// The touch is tested against the widget's own rectangle and against every clipping
// ancestor, so a row scrolled out of its list cannot be tapped where it is hidden.
class Widget : public Node {
  public:
    using TouchCallback = std::function<void(Widget& sender, TouchEventType type)>;
    using ClickCallback = std::function<void(Widget& sender)>;

    static WidgetPtr create();
    Widget();
    ~Widget() override;

    // The type as layout files and lookup errors spell it.
    static constexpr const char* kTypeName = "Widget";
    virtual const char* typeName() const { return kTypeName; }

    // --- Touch ------------------------------------------------------------------
    void setTouchEnabled(bool enabled);
    bool isTouchEnabled() const { return touchEnabled_; }
    // When swallowing (the default) nothing below the widget is offered its touches.
    void setSwallowTouches(bool swallow);
    bool isSwallowTouches() const { return swallow_; }

    // One touch listener and one click listener; setting one replaces the previous.
    // Callbacks are not carried over by clone(): a template's callbacks would act on the
    // template, not on the copy.
    void addTouchEventListener(TouchCallback callback) { touchCallback_ = std::move(callback); }
    void addClickEventListener(ClickCallback callback) { clickCallback_ = std::move(callback); }

    // Whether a world point falls on the widget and is not hidden by a clipping ancestor.
    bool hitTest(Vec2 world) const;

    // Pressed and the finger still over it (and not taken over by a scroll).
    bool isHighlighted() const { return highlighted_; }
    Vec2 touchBeganPosition() const { return touchBegan_; }
    Vec2 touchMovePosition() const { return touchMove_; }
    Vec2 touchEndPosition() const { return touchEnd_; }

    // --- States -----------------------------------------------------------------
    // A disabled widget (or one with a disabled widget ancestor) takes no touches; it
    // also looks dimmed, as setBright(false) does.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    void setBright(bool bright);
    bool isBright() const { return bright_; }

    // --- Layout identity --------------------------------------------------------
    // The layout a root widget was loaded from; lookups name it in their errors. Marks the
    // widget as a layout's root, where another screen's lookups stop.
    void setLayoutName(std::string name) {
        layoutName_ = std::move(name);
        layoutRoot_ = true;
    }
    const std::string& layoutName() const { return layoutName_; }
    bool isLayoutRoot() const { return layoutRoot_; }
    // The layout name of this widget or its nearest ancestor that has one.
    std::string owningLayoutName() const;

    // --- For enclosing widgets --------------------------------------------------
    // A descendant widget reports each phase of the touches it took, so a scroll view
    // can scroll under a row that swallowed the touch.
    virtual void interceptTouchEvent(TouchEventType type, Widget& sender, const Touch& touch);
    // The current touch became a drag: no click, and it ends as `Canceled`.
    void markTouchAsDrag();
    bool isTouchADrag() const { return dragged_; }
    // Between a touch's began and its end or cancel.
    bool isTrackingTouch() const { return tracking_; }

    // Drives the widget's touch handling directly; the scene's dispatcher calls these
    // through the widget's listener. Public so that enclosing code and tests can too.
    bool handleTouchBegan(const Touch& touch);
    void handleTouchMoved(const Touch& touch);
    void handleTouchEnded(const Touch& touch);
    void handleTouchCancelled(const Touch& touch);

    void onEnter() override;

  protected:
    // Widgets override these to react to their own touches; the base versions run the
    // press tracking, the listeners and the report to enclosing widgets.
    virtual bool onTouchBegan(const Touch& touch);
    virtual void onTouchMoved(const Touch& touch);
    virtual void onTouchEnded(const Touch& touch);
    virtual void onTouchCancelled(const Touch& touch);
    virtual void onHighlightChanged(bool /*highlighted*/) {}
    virtual void onBrightChanged() {}

    NodePtr cloneSelf() const override;
    void copyWidgetInto(Widget& target) const;
    void setHighlighted(bool highlighted);
    void reportToAncestors(TouchEventType type, const Touch& touch);
    bool ancestorsEnabled() const;

  private:
    void ensureListener();

    bool touchEnabled_ = false;
    bool swallow_ = true;
    bool enabled_ = true;
    bool bright_ = true;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool dragged_ = false;
    Vec2 touchBegan_, touchMove_, touchEnd_;
    TouchCallback touchCallback_;
    ClickCallback clickCallback_;
    std::shared_ptr<TouchListener> listener_;
    std::string layoutName_;
    bool layoutRoot_ = false;
};

}  // namespace pelora
