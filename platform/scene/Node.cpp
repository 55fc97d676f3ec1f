#include "platform/scene/Node.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/scene/Action.h"
#include "platform/scene/Director.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Scheduler.h"

namespace pelora {

// Timers and actions are marked dead instead of erased while the scheduler walks them: a
// callback may stop or start any of them, its own included, and must not pull the storage
// from under the loop that called it. The walk compacts once it is back on top.
struct Node::Timers {
    struct Timer {
        std::function<void()> callback;
        double interval;
        double elapsed = 0;
        uint64_t frame;  // started during this frame: first advances in the next one
        int tag;
        bool repeat;
        bool dead = false;
    };
    std::vector<std::unique_ptr<Timer>> list;
    int walking = 0;
    bool hasDead = false;
    uint64_t activeFrom = 0;

    void compactIfIdle() {
        if (walking > 0 || !hasDead)
            return;
        std::erase_if(list, [](const std::unique_ptr<Timer>& t) { return t->dead; });
        hasDead = false;
    }
};

struct Node::RunningActions {
    struct Entry {
        ActionPtr action;
        uint64_t frame;
        bool dead = false;
    };
    std::vector<Entry> list;
    int walking = 0;
    bool hasDead = false;
    uint64_t activeFrom = 0;

    void compactIfIdle() {
        if (walking > 0 || !hasDead)
            return;
        std::erase_if(list, [](const Entry& e) { return e.dead; });
        hasDead = false;
    }
};

namespace {

uint64_t currentFrame(const Director* director) {
    return director ? director->frameCount() : 0;
}

}  // namespace

NodePtr Node::create() {
    return std::make_shared<Node>();
}

// Most nodes never run a timer or an action; their lists are made on first use and kept
// from then on, since a callback may be walking them.
Node::Node() = default;

Node::~Node() {
    // A running node is owned by its parent, so it normally leaves the tree before it dies;
    // this only guards the scheduler against a node dropped in some unforeseen way.
    if (director_) {
        director_->scheduler().removeTimerNode(timerSlot_);
        director_->scheduler().removeActionNode(actionSlot_);
    }
    for (const NodePtr& child : children_)
        child->parent_ = nullptr;
}

// --- Geometry ---------------------------------------------------------------------------

void Node::setPosition(Vec2 p) {
    if (p == position_)
        return;
    position_ = p;
    markTransformDirty();
}
void Node::setPositionX(float x) {
    setPosition({x, position_.y});
}
void Node::setPositionY(float y) {
    setPosition({position_.x, y});
}

void Node::setContentSize(Size s) {
    if (s == contentSize_)
        return;
    contentSize_ = s;
    markTransformDirty();
}

void Node::setAnchorPoint(Vec2 a) {
    if (a == anchor_)
        return;
    anchor_ = a;
    markTransformDirty();
}

void Node::setScale(float s) {
    if (s == scaleX_ && s == scaleY_)
        return;
    scaleX_ = scaleY_ = s;
    markTransformDirty();
}
void Node::setScaleX(float s) {
    if (s == scaleX_)
        return;
    scaleX_ = s;
    markTransformDirty();
}
void Node::setScaleY(float s) {
    if (s == scaleY_)
        return;
    scaleY_ = s;
    markTransformDirty();
}

void Node::setRotation(float degrees) {
    if (degrees == rotation_)
        return;
    rotation_ = degrees;
    markTransformDirty();
}

void Node::markTransformDirty() {
    transformDirty_ = true;
    setNeedsRedraw();
}

void Node::setNeedsRedraw() {
    if (director_)
        director_->setNeedsFrame();
}

// --- Look -------------------------------------------------------------------------------

void Node::setOpacity(uint8_t o) {
    if (o == opacity_)
        return;
    opacity_ = o;
    setNeedsRedraw();
}

void Node::setColor(Color3B c) {
    if (c == color_)
        return;
    color_ = c;
    setNeedsRedraw();
}

void Node::setVisible(bool v) {
    if (v == visible_)
        return;
    visible_ = v;
    setNeedsRedraw();
}

uint8_t Node::displayedOpacity() const {
    float o = opacity_;
    for (const Node* p = parent_; p; p = p->parent_)
        o = o * p->opacity_ / 255.0f;
    return static_cast<uint8_t>(std::lround(o));
}

bool Node::isVisibleInTree() const {
    for (const Node* n = this; n; n = n->parent_) {
        if (!n->visible_)
            return false;
    }
    return true;
}

// --- Tree -------------------------------------------------------------------------------

void Node::setLocalZOrder(int z) {
    if (zOrder_ == z)
        return;
    zOrder_ = z;
    // A reordered child goes behind its new z-order peers' arrivals: it arrives anew.
    if (parent_) {
        arrival_ = parent_->nextArrival_++;
        parent_->childrenDirty_ = true;
    }
    setNeedsRedraw();
}

void Node::addChild(NodePtr child) {
    if (!child)
        return;
    const int z = child->zOrder_;
    addChild(std::move(child), z);
}

void Node::addChild(NodePtr child, int zOrder) {
    if (!child)
        return;
    const int tag = child->tag_;
    addChild(std::move(child), zOrder, tag);
}

void Node::addChild(NodePtr child, int zOrder, int tag) {
    if (!child)
        return;
    // A node cannot hold one of its own ancestors (or itself): the tree would become a loop.
    for (const Node* n = this; n; n = n->parent_) {
        if (n == child.get())
            return;
    }
    if (child->parent_)
        child->removeFromParent(false);
    child->zOrder_ = zOrder;
    child->tag_ = tag;
    child->arrival_ = nextArrival_++;
    child->parent_ = this;
    // Arrivals only grow, so a child whose z-order is not below the last child's sorts last:
    // a long list that grows at its end is never sorted again.
    if (!children_.empty() && children_.back()->zOrder_ > zOrder)
        childrenDirty_ = true;
    children_.push_back(child);
    if (running_)
        child->enterTree(director_);
}

void Node::detachChild(const NodePtr& child, bool cleanup) {
    // Keep the subtree alive past callbacks that are still running inside it.
    if (director_)
        director_->keepAliveThroughFrame(child);
    if (child->running_)
        child->exitTree();
    if (cleanup)
        child->cleanup();
    child->parent_ = nullptr;
}

void Node::removeChild(const NodePtr& child, bool cleanup) {
    removeChild(child.get(), cleanup);
}

void Node::removeChild(Node* child, bool cleanup) {
    if (!child || child->parent_ != this)
        return;
    auto it = std::find_if(children_.begin(), children_.end(),
                           [child](const NodePtr& c) { return c.get() == child; });
    if (it == children_.end())
        return;
    NodePtr keep = *it;
    children_.erase(it);
    detachChild(keep, cleanup);
}

void Node::removeFromParent(bool cleanup) {
    if (parent_)
        parent_->removeChild(this, cleanup);
}

void Node::removeAllChildren(bool cleanup) {
    std::vector<NodePtr> gone;
    gone.swap(children_);
    childrenDirty_ = false;
    for (const NodePtr& child : gone)
        detachChild(child, cleanup);
}

void Node::sortChildrenIfNeeded() const {
    if (!childrenDirty_)
        return;
    std::stable_sort(children_.begin(), children_.end(), [](const NodePtr& a, const NodePtr& b) {
        return a->zOrder_ != b->zOrder_ ? a->zOrder_ < b->zOrder_ : a->arrival_ < b->arrival_;
    });
    childrenDirty_ = false;
}

const std::vector<NodePtr>& Node::children() const {
    sortChildrenIfNeeded();
    return children_;
}

NodePtr Node::getChildByTag(int tag) const {
    for (const NodePtr& c : children()) {
        if (c->tag_ == tag)
            return c;
    }
    return nullptr;
}

NodePtr Node::getChildByName(std::string_view name) const {
    for (const NodePtr& c : children()) {
        if (c->name_ == name)
            return c;
    }
    return nullptr;
}

Scene* Node::scene() const {
    const Node* root = this;
    while (root->parent_)
        root = root->parent_;
    return dynamic_cast<Scene*>(const_cast<Node*>(root));
}

// --- Transforms -------------------------------------------------------------------------

Affine Node::nodeToParentTransform() const {
    if (transformDirty_) {
        // Clockwise on screen with y up is a negative angle in the usual maths sense.
        const double radians = -rotation_ * std::numbers::pi / 180.0;
        const float c = static_cast<float>(std::cos(radians));
        const float s = static_cast<float>(std::sin(radians));
        Affine m;
        m.a = c * scaleX_;
        m.b = s * scaleX_;
        m.c = -s * scaleY_;
        m.d = c * scaleY_;
        const Vec2 anchorPx{anchor_.x * contentSize_.width, anchor_.y * contentSize_.height};
        m.tx = position_.x - (m.a * anchorPx.x + m.c * anchorPx.y);
        m.ty = position_.y - (m.b * anchorPx.x + m.d * anchorPx.y);
        toParent_ = m;
        transformDirty_ = false;
    }
    return toParent_;
}

Affine Node::nodeToWorldTransform() const {
    Affine m = nodeToParentTransform();
    for (const Node* p = parent_; p; p = p->parent_)
        m = p->nodeToParentTransform() * m;
    return m;
}

Affine Node::worldToNodeTransform() const {
    return nodeToWorldTransform().inverted();
}

Vec2 Node::convertToNodeSpace(Vec2 world) const {
    return worldToNodeTransform().apply(world);
}

Vec2 Node::convertToWorldSpace(Vec2 local) const {
    return nodeToWorldTransform().apply(local);
}

Rect Node::boundingBox() const {
    return nodeToParentTransform().applyRect({0, 0, contentSize_.width, contentSize_.height});
}

Rect Node::worldBoundingBox() const {
    return nodeToWorldTransform().applyRect({0, 0, contentSize_.width, contentSize_.height});
}

// --- Lifecycle --------------------------------------------------------------------------

void Node::onEnter() {}
void Node::onExit() {}

void Node::cleanup() {
    unscheduleAll();
    stopAllActions();
    // A removed node must not keep answering keys should something still hold it.
    keyListener_.reset();
    keyListenerOrder_ = 0;
    // An override may remove siblings while cleaning up; walk a snapshot.
    const std::vector<NodePtr> snapshot = children_;
    for (const NodePtr& child : snapshot)
        child->cleanup();
}

void Node::enterTree(Director* director) {
    director_ = director;
    running_ = true;
    if (director_) {
        director_->setNeedsFrame();
        const uint64_t frame = director_->frameCount();
        if (timers_ && !timers_->list.empty()) {
            timers_->activeFrom = frame;
            director_->scheduler().addTimerNode(this, timerSlot_);
        }
        if (actions_ && !actions_->list.empty()) {
            actions_->activeFrom = frame;
            director_->scheduler().addActionNode(this, actionSlot_);
        }
    }
    const NodePtr keep = weak_from_this().lock();
    onEnter();
    // A child's onEnter may add or remove its siblings; walk a snapshot and skip the gone.
    const std::vector<NodePtr> snapshot = children_;
    for (const NodePtr& child : snapshot) {
        if (running_ && child->parent_ == this && !child->running_)
            child->enterTree(director_);
    }
}

void Node::exitTree() {
    const std::vector<NodePtr> snapshot = children_;
    for (const NodePtr& child : snapshot) {
        if (child->parent_ == this && child->running_)
            child->exitTree();
    }
    onExit();
    running_ = false;
    if (director_) {
        director_->setNeedsFrame();
        director_->scheduler().removeTimerNode(timerSlot_);
        director_->scheduler().removeActionNode(actionSlot_);
    }
    director_ = nullptr;
}

// --- Timers -----------------------------------------------------------------------------

void Node::schedule(std::function<void()> callback, float interval, int tag) {
    addTimer(std::move(callback), interval, tag, true);
}

void Node::scheduleOnce(std::function<void()> callback, float delay, int tag) {
    addTimer(std::move(callback), delay, tag, false);
}

void Node::addTimer(std::function<void()> callback, float interval, int tag, bool repeat) {
    if (!callback)
        return;
    if (!timers_)
        timers_ = std::make_unique<Timers>();
    timers_->compactIfIdle();
    timers_->list.push_back(std::make_unique<Timers::Timer>(
        Timers::Timer{std::move(callback), std::max(0.0, double(interval)), 0,
                      currentFrame(director_), tag, repeat}));
    if (running_ && director_ && timerSlot_ < 0) {
        timers_->activeFrom = 0;
        director_->scheduler().addTimerNode(this, timerSlot_);
    }
}

void Node::unschedule(int tag) {
    if (!timers_)
        return;
    for (auto& t : timers_->list) {
        if (!t->dead && t->tag == tag) {
            t->dead = true;
            timers_->hasDead = true;
            break;
        }
    }
    timers_->compactIfIdle();
}

void Node::unscheduleAll() {
    if (!timers_)
        return;
    for (auto& t : timers_->list)
        t->dead = true;
    timers_->hasDead = !timers_->list.empty();
    timers_->compactIfIdle();
}

bool Node::isScheduled(int tag) const {
    if (!timers_)
        return false;
    return std::any_of(timers_->list.begin(), timers_->list.end(),
                       [tag](const auto& t) { return !t->dead && t->tag == tag; });
}

std::optional<double> Node::secondsUntilTimerDue() const {
    if (!timers_)
        return std::nullopt;
    std::optional<double> soonest;
    for (const auto& t : timers_->list) {
        if (t->dead)
            continue;
        const double due = t->interval <= 0 ? 0.0 : std::max(0.0, t->interval - t->elapsed);
        if (!soonest || due < *soonest)
            soonest = due;
    }
    return soonest;
}

bool Node::stepTimers(double dt, uint64_t frame) {
    Timers& timers = *timers_;
    if (timers.activeFrom == frame)
        return true;
    ++timers.walking;
    const size_t count = timers.list.size();
    for (size_t i = 0; i < count && running_; ++i) {
        Timers::Timer* t = timers.list[i].get();
        if (t->dead || t->frame == frame)
            continue;
        if (t->interval <= 0) {
            // Every frame, once.
            if (!t->repeat) {
                t->dead = true;
                timers.hasDead = true;
            }
            t->callback();
            continue;
        }
        t->elapsed += dt;
        // A long frame owes a repeating timer one call per interval that fitted into it.
        while (!t->dead && running_ && t->elapsed + Scheduler::kTimeEpsilon >= t->interval) {
            // A call that came within a hair of its interval owes nothing to the next one,
            // as with actions: the float interval (0.2f is a little over 0.2) must not
            // build a debt that, hundreds of calls on, costs a whole frame.
            t->elapsed = std::max(0.0, t->elapsed - t->interval);
            if (!t->repeat) {
                t->dead = true;
                timers.hasDead = true;
            }
            t->callback();
        }
    }
    --timers.walking;
    timers.compactIfIdle();
    return !timers.list.empty();
}

// --- Actions ----------------------------------------------------------------------------

ActionPtr Node::runAction(ActionPtr action) {
    if (!action)
        return action;
    if (!actions_)
        actions_ = std::make_unique<RunningActions>();
    actions_->compactIfIdle();
    action->start(this);
    actions_->list.push_back({action, currentFrame(director_)});
    if (running_ && director_ && actionSlot_ < 0) {
        actions_->activeFrom = 0;
        director_->scheduler().addActionNode(this, actionSlot_);
    }
    return action;
}

void Node::stopAllActions() {
    if (!actions_)
        return;
    for (auto& e : actions_->list) {
        if (e.dead)
            continue;
        e.dead = true;
        e.action->stop();
    }
    actions_->hasDead = !actions_->list.empty();
    actions_->compactIfIdle();
}

void Node::stopAction(const ActionPtr& action) {
    if (!actions_)
        return;
    for (auto& e : actions_->list) {
        if (!e.dead && e.action == action) {
            e.dead = true;
            actions_->hasDead = true;
            e.action->stop();
            break;
        }
    }
    actions_->compactIfIdle();
}

void Node::stopActionByTag(int tag) {
    if (!actions_)
        return;
    for (auto& e : actions_->list) {
        if (!e.dead && e.action->tag() == tag) {
            e.dead = true;
            actions_->hasDead = true;
            e.action->stop();
            break;
        }
    }
    actions_->compactIfIdle();
}

ActionPtr Node::getActionByTag(int tag) const {
    if (!actions_)
        return nullptr;
    for (const auto& e : actions_->list) {
        if (!e.dead && e.action->tag() == tag)
            return e.action;
    }
    return nullptr;
}

size_t Node::numberOfRunningActions() const {
    if (!actions_)
        return 0;
    return static_cast<size_t>(std::count_if(actions_->list.begin(), actions_->list.end(),
                                             [](const auto& e) { return !e.dead; }));
}

bool Node::stepActions(double dt, uint64_t frame) {
    RunningActions& actions = *actions_;
    if (actions.activeFrom == frame)
        return true;
    ++actions.walking;
    const size_t count = actions.list.size();
    for (size_t i = 0; i < count && running_; ++i) {
        // By index each time: an action's callback may run new actions, growing the list.
        if (actions.list[i].dead || actions.list[i].frame == frame)
            continue;
        Action* action = actions.list[i].action.get();
        action->step(dt);
        RunningActions::Entry& e = actions.list[i];
        if (!e.dead && action->isDone()) {
            e.dead = true;
            actions.hasDead = true;
            action->stop();
        }
    }
    --actions.walking;
    actions.compactIfIdle();
    return !actions.list.empty();
}

// --- Touch and drawing ------------------------------------------------------------------

void Node::setTouchListener(std::shared_ptr<TouchListener> listener) {
    touchListener_ = std::move(listener);
}

void Node::setKeyListener(std::shared_ptr<KeyListener> listener) {
    // Only the order between listeners matters, and nodes live on the one app thread.
    static uint64_t lastOrder = 0;
    keyListener_ = std::move(listener);
    keyListenerOrder_ = keyListener_ ? ++lastOrder : 0;
}

void Node::draw(Painter&, const Affine&, float) {}

// --- Cloning ----------------------------------------------------------------------------

NodePtr Node::cloneSelf() const {
    NodePtr copy = Node::create();
    copyBaseInto(*copy);
    return copy;
}

void Node::copyBaseInto(Node& target) const {
    target.position_ = position_;
    target.contentSize_ = contentSize_;
    target.anchor_ = anchor_;
    target.scaleX_ = scaleX_;
    target.scaleY_ = scaleY_;
    target.rotation_ = rotation_;
    target.opacity_ = opacity_;
    target.color_ = color_;
    target.visible_ = visible_;
    target.zOrder_ = zOrder_;
    target.tag_ = tag_;
    target.name_ = name_;
    target.transformDirty_ = true;
}

NodePtr Node::clone() const {
    NodePtr copy = cloneSelf();
    for (const NodePtr& child : children()) {
        copy->addChild(child->clone(), child->zOrder_, child->tag_);
    }
    return copy;
}

}  // namespace pelora
