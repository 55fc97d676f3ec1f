/*
 * Declares the building blocks for animating a node: tweens that change one property, wrappers
 * that bend their timing, instant actions, and composites that combine them. The create()
 * functions return shared pointers, which lets actions nest: an ease takes a tween, and a
 * composite takes finite actions, including other composites. Goals and deltas are fixed at
 * construction, while starting values are captured by start(), so start() has to come before the
 * first step. RepeatForever has no length and is not a FiniteTimeAction, so it cannot be put
 * inside a Sequence, Spawn or Repeat and has to be run on its own.
 */
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/scene/Action.h"
#include "platform/scene/Easing.h"

namespace pelora {

// --- Tweens -------------------------------------------------------------------------

class MoveTo : public IntervalAction {
  public:
    static std::shared_ptr<MoveTo> create(float duration, Vec2 to);
    MoveTo(float duration, Vec2 to) : IntervalAction(duration), to_(to) {}
    void start(Node* target) override;
    void update(float t) override;

  private:
    // from_ is taken from the node at every start(); to_ stays as constructed.
    Vec2 from_, to_;
};

// Moves by `delta` from wherever the node is when the action starts.
class MoveBy : public IntervalAction {
  public:
    static std::shared_ptr<MoveBy> create(float duration, Vec2 delta);
    MoveBy(float duration, Vec2 delta) : IntervalAction(duration), delta_(delta) {}
    void start(Node* target) override;
    void update(float t) override;

  private:
    // Only delta_ is lasting; start() works out the other two again for each run.
    Vec2 delta_, from_, to_;
};

// Brings each axis to an absolute scale factor, starting from the scale the node has when the
// action starts. The axes are independent, so the proportions may change on the way.
class ScaleTo : public IntervalAction {
  public:
    // Uses the one factor for both axes.
    static std::shared_ptr<ScaleTo> create(float duration, float scale);
    static std::shared_ptr<ScaleTo> create(float duration, float scaleX, float scaleY);
    ScaleTo(float duration, float sx, float sy) : IntervalAction(duration), toX_(sx), toY_(sy) {}
    void start(Node* target) override;
    void update(float t) override;

  private:
    // The starting factors of 1 are overwritten by start() before update() reads them.
    float fromX_ = 1, fromY_ = 1, toX_, toY_;
};

// Takes the opacity to an absolute value, 0 for transparent and 255 for opaque, from whatever it
// is at the start.
class FadeTo : public IntervalAction {
  public:
    static std::shared_ptr<FadeTo> create(float duration, uint8_t opacity);
    FadeTo(float duration, uint8_t opacity) : IntervalAction(duration), to_(opacity) {}
    void start(Node* target) override;
    void update(float t) override;

  private:
    uint8_t from_ = 255, to_;
};

// Fades to fully opaque from the node's current opacity.
class FadeIn {
  public:
    // A node that is already opaque still takes the full duration, so later steps in a sequence
    // keep their timing.
    static std::shared_ptr<FadeTo> create(float duration) { return FadeTo::create(duration, 255); }
};

// Fades to fully transparent from the node's current opacity.
class FadeOut {
  public:
    // Only the opacity is set; the visible flag is left alone, so add a Hide step where that
    // should change too.
    static std::shared_ptr<FadeTo> create(float duration) { return FadeTo::create(duration, 0); }
};

// Turns by `degrees` (clockwise) from the rotation at the start.
class RotateBy : public IntervalAction {
  public:
    static std::shared_ptr<RotateBy> create(float duration, float degrees);
    RotateBy(float duration, float degrees) : IntervalAction(duration), delta_(degrees) {}
    void start(Node* target) override;
    void update(float t) override;

  private:
    // A negative delta_ turns counter-clockwise.
    float delta_, from_ = 0;
};

// Leaves the node untouched while its time passes; in a Sequence it holds back the step after it.
class DelayTime : public IntervalAction {
  public:
    static std::shared_ptr<DelayTime> create(float duration);
    explicit DelayTime(float duration) : IntervalAction(duration) {}
    // Empty because the waiting is done by the clock in IntervalAction::step.
    void update(float) override {}
};

// Runs a tween along a timing curve.
class EaseAction : public IntervalAction {
  public:
    static std::shared_ptr<EaseAction> create(IntervalActionPtr inner, Easing curve);
    EaseAction(IntervalActionPtr inner, Easing curve);
    void start(Node* target) override;
    void update(float t) override;
    void stop() override;

  private:
    // Shared with whoever built it. It must not run separately while this action does, because
    // both would use its one target and starting state.
    IntervalActionPtr inner_;
    // Maps the elapsed fraction to the one given to inner_. A curve that overshoots gives values
    // outside 0 to 1, so a tween's update() has to cope with them, as FadeTo does by clamping.
    Easing curve_;
};

// The usual names for the eased forms.
struct EaseSineIn {
    // This and the structs below are only factories: the result is a plain EaseAction, and nothing
    // of the struct itself is kept.
    static std::shared_ptr<EaseAction> create(IntervalActionPtr a) {
        return EaseAction::create(std::move(a), Easing::sineIn());
    }
};
struct EaseSineOut {
    static std::shared_ptr<EaseAction> create(IntervalActionPtr a) {
        return EaseAction::create(std::move(a), Easing::sineOut());
    }
};
struct EaseSineInOut {
    static std::shared_ptr<EaseAction> create(IntervalActionPtr a) {
        return EaseAction::create(std::move(a), Easing::sineInOut());
    }
};
struct EaseBackIn {
    static std::shared_ptr<EaseAction> create(IntervalActionPtr a) {
        return EaseAction::create(std::move(a), Easing::backIn());
    }
};
struct EaseBackOut {
    static std::shared_ptr<EaseAction> create(IntervalActionPtr a) {
        return EaseAction::create(std::move(a), Easing::backOut());
    }
};
struct EaseIn {
    static std::shared_ptr<EaseAction> create(IntervalActionPtr a, float rate) {
        return EaseAction::create(std::move(a), Easing::in(rate));
    }
};
struct EaseOut {
    static std::shared_ptr<EaseAction> create(IntervalActionPtr a, float rate) {
        return EaseAction::create(std::move(a), Easing::out(rate));
    }
};
struct EaseInOut {
    static std::shared_ptr<EaseAction> create(IntervalActionPtr a, float rate) {
        return EaseAction::create(std::move(a), Easing::inOut(rate));
    }
};

// --- Instant actions ----------------------------------------------------------------

class Show : public InstantAction {
  public:
    // Takes no time, so in a Sequence the following step begins in the same frame.
    static std::shared_ptr<Show> create() { return std::make_shared<Show>(); }

  protected:
    void perform() override;
};

// Turns the visible flag off and nothing else: the node is not removed, and its opacity stays as
// it was.
class Hide : public InstantAction {
  public:
    static std::shared_ptr<Hide> create() { return std::make_shared<Hide>(); }

  protected:
    void perform() override;
};

// Calls a function. The function may remove the node or stop its actions.
class CallFunc : public InstantAction {
  public:
    static std::shared_ptr<CallFunc> create(std::function<void()> fn);
    explicit CallFunc(std::function<void()> fn) : fn_(std::move(fn)) {}

  protected:
    void perform() override;

  private:
    // Whatever the function captures lives as long as this action. Inside a Repeat it is called
    // once per run.
    std::function<void()> fn_;
};

// --- Composites ---------------------------------------------------------------------

// One after another; the time left over by one step goes to the next.
class Sequence : public FiniteTimeAction {
  public:
    static std::shared_ptr<Sequence> create(std::vector<FiniteActionPtr> actions);
    // Allows create({a, b}). Elements of an initializer_list are const, so the pointers are copied
    // into the vector, not moved.
    static std::shared_ptr<Sequence> create(std::initializer_list<FiniteActionPtr> actions) {
        return create(std::vector<FiniteActionPtr>(actions));
    }
    explicit Sequence(std::vector<FiniteActionPtr> actions);
    void start(Node* target) override;
    double step(double dt) override;
    // True from the beginning for an empty list.
    bool isDone() const override { return current_ >= actions_.size(); }
    void stop() override;

  private:
    std::vector<FiniteActionPtr> actions_;
    // Index of the child now running; it equals the list's size once the last one has finished.
    size_t current_ = 0;
};

// All at once; done when the longest is done.
class Spawn : public FiniteTimeAction {
  public:
    static std::shared_ptr<Spawn> create(std::vector<FiniteActionPtr> actions);
    static std::shared_ptr<Spawn> create(std::initializer_list<FiniteActionPtr> actions) {
        return create(std::vector<FiniteActionPtr>(actions));
    }
    explicit Spawn(std::vector<FiniteActionPtr> actions);
    void start(Node* target) override;
    double step(double dt) override;
    bool isDone() const override { return done_; }
    void stop() override;

  private:
    // Each entry has to be a separate instance: the same pointer listed twice would be stepped
    // twice a frame on one clock.
    std::vector<FiniteActionPtr> actions_;
    // Set by start() for an empty list, otherwise by step() once no part is still running.
    bool done_ = false;
};

// `times` runs of one action, back to back.
class Repeat : public FiniteTimeAction {
  public:
    static std::shared_ptr<Repeat> create(FiniteActionPtr action, unsigned times);
    // With times at 0 the length is 0 and the action counts as done without running anything.
    Repeat(FiniteActionPtr action, unsigned times);
    void start(Node* target) override;
    double step(double dt) override;
    bool isDone() const override { return count_ >= times_; }
    void stop() override;

  private:
    FiniteActionPtr action_;
    unsigned times_;
    // Runs finished since start(), from 0 up to times_.
    unsigned count_ = 0;
};

// Runs one action again and again until stopped. An action that takes no time runs once a
// frame.
class RepeatForever : public Action {
  public:
    static std::shared_ptr<RepeatForever> create(FiniteActionPtr action);
    explicit RepeatForever(FiniteActionPtr action) : action_(std::move(action)) {}
    void start(Node* target) override;
    double step(double dt) override;
    // It never ends by itself, so whoever runs it has to call stop().
    bool isDone() const override { return false; }
    void stop() override;

  private:
    // May be null; step() then does nothing, yet the action still does not count as done.
    FiniteActionPtr action_;
};

}  // namespace pelora
