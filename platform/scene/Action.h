#pragma once

#include <memory>

#include "platform/scene/Node.h"

namespace pelora {

// Something a node does over time, stepped by the Scheduler while the node runs.
// One action instance runs on one node at a time; build a new one for each run.
//
// Time is exact: `step` reports the part of a frame left over when the action finishes
// inside it, and composite actions hand that time on, so a sequence of steps summing to
// 0.8 s ends on the frame where 0.8 s has passed.
class Action {
  public:
    virtual ~Action() = default;
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    // Binds the action to `target` and puts it at its beginning. Composite actions call it
    // again to restart a child.
    virtual void start(Node* target) { target_ = target; }
    // Advances by `dt` seconds. Returns the time left over after finishing within `dt`
    // (0 while the action goes on).
    virtual double step(double dt) = 0;
    virtual bool isDone() const = 0;
    // The action has ended or was stopped; it lets go of its target.
    virtual void stop() { target_ = nullptr; }

    Node* target() const { return target_; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

  protected:
    Action() = default;
    Node* target_ = nullptr;

  private:
    int tag_ = Node::kInvalidTag;
};

// An action with a known length (0 for instant ones).
class FiniteTimeAction : public Action {
  public:
    float duration() const { return duration_; }

  protected:
    explicit FiniteTimeAction(float duration) : duration_(duration > 0 ? duration : 0) {}
    float duration_;
};

// A tween: `update(t)` sets the target's state at fraction t of the duration. On the frame
// where the duration has passed it is called with exactly 1.
class IntervalAction : public FiniteTimeAction {
  public:
    void start(Node* target) override;
    double step(double dt) override;
    bool isDone() const override { return done_; }
    virtual void update(float t) = 0;

  protected:
    explicit IntervalAction(float duration) : FiniteTimeAction(duration) {}

  private:
    double elapsed_ = 0;
    bool done_ = false;
};

// Happens at once, in the frame it is reached, and passes the whole frame on.
class InstantAction : public FiniteTimeAction {
  public:
    void start(Node* target) override;
    double step(double dt) override;
    bool isDone() const override { return done_; }

  protected:
    InstantAction() : FiniteTimeAction(0) {}
    virtual void perform() = 0;

  private:
    bool done_ = false;
};

using FiniteActionPtr = std::shared_ptr<FiniteTimeAction>;
using IntervalActionPtr = std::shared_ptr<IntervalAction>;

}  // namespace pelora
