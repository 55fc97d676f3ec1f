#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scene/Geometry.h"

namespace pelora {

class Node;
class Action;
class Painter;  // Defined by the renderer; the scene core only passes it through.
class Scene;
class Director;

using NodePtr = std::shared_ptr<Node>;
using NodeWeak = std::weak_ptr<Node>;
using ActionPtr = std::shared_ptr<Action>;

// One finger. Locations are in design (world) coordinates: origin bottom left, y up.
struct Touch {
    int id = 0;
    Vec2 location;
    Vec2 previousLocation;
    Vec2 startLocation;
};

// A node that wants touches holds one of these. The dispatcher offers a new touch to
// listeners from the top of the drawing order down; `onBegan` answers whether the node
// takes it (it does its own hit test). A node that took the began receives the rest of
// that touch. When it swallows, nothing below is offered the touch; when it does not,
// the touch goes on down and lower nodes may take it too (a banner strip inside a
// scroll view).
struct TouchListener {
    std::function<bool(const Touch&)> onBegan;
    std::function<void(const Touch&)> onMoved;
    std::function<void(const Touch&)> onEnded;
    std::function<void(const Touch&)> onCancelled;
    bool swallow = true;
    bool enabled = true;
};

// The keys the app listens to: the claw's four directions and its drop. Desktop only; a
// phone has no keys, so nothing beyond what the controls need.
enum class Key { Left, Right, Up, Down, Space };

// A node that wants keys holds one of these. A key going down is offered to the listeners of
// the running scene, the most recently set first, until one answers true (it consumed the
// key). The key going up is offered to the same listeners that were offered its down, in the
// same order, so nobody is left holding a key it never sees released. A held key is one
// press: the system's repeats never arrive. Removing the node (cleanup) drops its listener.
struct KeyListener {
    std::function<bool(Key)> onKeyDown;
    std::function<bool(Key)> onKeyUp;
    bool enabled = true;
};

// The scene-graph node. Coordinates: origin at the bottom left, y growing upwards; a
// child's position is relative to its parent's bottom-left corner, moved by the child's
// anchor point (0..1 of its own content size).
//
// A parent owns its children (shared_ptr). Anything that calls back later holds a
// NodeWeak. Removing a node with cleanup (the default) ends its timers and actions.
class Node : public std::enable_shared_from_this<Node> {
  public:
    static NodePtr create();
    Node();
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // --- Geometry ---------------------------------------------------------------
    void setPosition(Vec2 p);
    void setPosition(float x, float y) { setPosition({x, y}); }
    void setPositionX(float x);
    void setPositionY(float y);
    Vec2 position() const { return position_; }
    float positionX() const { return position_.x; }
    float positionY() const { return position_.y; }

    virtual void setContentSize(Size s);
    Size contentSize() const { return contentSize_; }

    void setAnchorPoint(Vec2 a);
    Vec2 anchorPoint() const { return anchor_; }

    void setScale(float s);
    void setScaleX(float s);
    void setScaleY(float s);
    float scaleX() const { return scaleX_; }
    float scaleY() const { return scaleY_; }
    // Only meaningful when both scales agree; returns scaleX.
    float scale() const { return scaleX_; }

    // Degrees, clockwise on screen (the usual 2D engine convention).
    void setRotation(float degrees);
    float rotation() const { return rotation_; }

    // --- Look -------------------------------------------------------------------
    void setOpacity(uint8_t o);
    uint8_t opacity() const { return opacity_; }
    // Own opacity times every ancestor's, 0..255: opacity always cascades.
    uint8_t displayedOpacity() const;

    void setColor(Color3B c);
    Color3B color() const { return color_; }

    void setVisible(bool v);
    bool isVisible() const { return visible_; }
    // Itself and every ancestor visible.
    bool isVisibleInTree() const;

    // --- Identity and order -----------------------------------------------------
    void setLocalZOrder(int z);
    int localZOrder() const { return zOrder_; }
    void setTag(int tag) { tag_ = tag; }
    int tag() const { return tag_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }

    static constexpr int kInvalidTag = -1;

    // --- Tree -------------------------------------------------------------------
    // Children are ordered by local z-order, then by order of arrival.
    void addChild(NodePtr child);
    void addChild(NodePtr child, int zOrder);
    void addChild(NodePtr child, int zOrder, int tag);
    void removeChild(const NodePtr& child, bool cleanup = true);
    void removeChild(Node* child, bool cleanup = true);
    void removeFromParent(bool cleanup = true);
    void removeAllChildren(bool cleanup = true);
    Node* parent() const { return parent_; }
    // Sorted by z-order then arrival.
    const std::vector<NodePtr>& children() const;
    NodePtr getChildByTag(int tag) const;
    NodePtr getChildByName(std::string_view name) const;
    // The scene this node is in, or null.
    Scene* scene() const;
    // The director of the running scene, while this node is running; null otherwise.
    Director* director() const { return director_; }
    NodePtr self() { return shared_from_this(); }
    NodeWeak weak() { return weak_from_this(); }

    // --- Transforms -------------------------------------------------------------
    Affine nodeToParentTransform() const;
    Affine nodeToWorldTransform() const;
    Affine worldToNodeTransform() const;
    Vec2 convertToNodeSpace(Vec2 world) const;
    Vec2 convertToWorldSpace(Vec2 local) const;
    // Content rectangle in the parent's space (bounding box after the transform).
    Rect boundingBox() const;
    // Content rectangle in world space.
    Rect worldBoundingBox() const;

    // --- Lifecycle --------------------------------------------------------------
    // onEnter when the node joins a running scene, onExit when it leaves; cleanup when
    // it is removed for good (stops timers and actions, recursively).
    virtual void onEnter();
    virtual void onExit();
    virtual void cleanup();
    bool isRunning() const { return running_; }

    // --- Timers (tagged; die with the node) ------------------------------------
    // Repeating: every `interval` seconds, the first time after `interval`.
    void schedule(std::function<void()> callback, float interval, int tag);
    // One-shot after `delay` seconds.
    void scheduleOnce(std::function<void()> callback, float delay, int tag);
    // Stops the first timer found with this tag, whichever call started it.
    // Nothing when there is none.
    void unschedule(int tag);
    void unscheduleAll();
    bool isScheduled(int tag) const;

    // --- Actions ----------------------------------------------------------------
    ActionPtr runAction(ActionPtr action);
    void stopAllActions();
    void stopAction(const ActionPtr& action);
    void stopActionByTag(int tag);
    ActionPtr getActionByTag(int tag) const;
    size_t numberOfRunningActions() const;

    // --- Touch ------------------------------------------------------------------
    void setTouchListener(std::shared_ptr<TouchListener> listener);
    const std::shared_ptr<TouchListener>& touchListener() const { return touchListener_; }

    // --- Keys -------------------------------------------------------------------
    // Setting a listener (even the same one again) makes it the most recent; null drops it.
    void setKeyListener(std::shared_ptr<KeyListener> listener);
    const std::shared_ptr<KeyListener>& keyListener() const { return keyListener_; }
    // When the listener was set, in the order of all listeners set: later ones are offered
    // keys first.
    uint64_t keyListenerOrder() const { return keyListenerOrder_; }

    // --- Drawing ----------------------------------------------------------------
    // Draws this node only (not its children). `world` is its node-to-world transform
    // and `opacity` its displayed opacity. Plain nodes draw nothing.
    virtual void draw(Painter& painter, const Affine& world, float opacity);
    // When set, children are clipped to this rectangle of the node's own space.
    virtual std::optional<Rect> clipRect() const { return std::nullopt; }
    // Tells the running scene's director that this node looks different now, so the next
    // frame is drawn. Every setter of the engine's nodes calls it; a subclass calls it when
    // state of its own that draw() reads changes. Off the running scene it does nothing.
    void setNeedsRedraw();

    // --- Cloning ----------------------------------------------------------------
    // An independent deep copy of this node and its subtree: geometry, look, identity,
    // children. Timers, actions and listeners are not copied. Subclasses override
    // cloneSelf to copy their own state.
    NodePtr clone() const;

  protected:
    virtual NodePtr cloneSelf() const;
    void copyBaseInto(Node& target) const;
    // Called after geometry changes; cached transforms use it.
    void markTransformDirty();

  private:
    friend class Scheduler;
    friend class Director;
    struct Timers;
    struct RunningActions;

    void setParent(Node* p) { parent_ = p; }
    void sortChildrenIfNeeded() const;
    void enterTree(Director* director);
    void exitTree();
    void detachChild(const NodePtr& child, bool cleanup);
    void addTimer(std::function<void()> callback, float interval, int tag, bool repeat);
    // Called by the Scheduler once per frame while this node is registered. Each returns
    // whether the node still has timers (actions) to run.
    bool stepTimers(double dt, uint64_t frame);
    // The time until this node's first live timer fires; nothing without one.
    std::optional<double> secondsUntilTimerDue() const;
    bool stepActions(double dt, uint64_t frame);

    Vec2 position_;
    Size contentSize_;
    Vec2 anchor_;
    float scaleX_ = 1, scaleY_ = 1;
    float rotation_ = 0;
    uint8_t opacity_ = 255;
    Color3B color_;
    bool visible_ = true;
    bool running_ = false;
    int zOrder_ = 0;
    int tag_ = kInvalidTag;
    std::string name_;

    Node* parent_ = nullptr;
    Director* director_ = nullptr;
    mutable std::vector<NodePtr> children_;
    mutable bool childrenDirty_ = false;
    uint64_t arrival_ = 0;
    uint64_t nextArrival_ = 0;

    mutable Affine toParent_;
    mutable bool transformDirty_ = true;

    std::unique_ptr<Timers> timers_;
    std::unique_ptr<RunningActions> actions_;
    // Places in the Scheduler's lists while registered there, -1 otherwise.
    int timerSlot_ = -1;
    int actionSlot_ = -1;
    std::shared_ptr<TouchListener> touchListener_;
    std::shared_ptr<KeyListener> keyListener_;
    uint64_t keyListenerOrder_ = 0;
};

}  // namespace pelora
