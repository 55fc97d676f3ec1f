/*
 * Carries out the tweens, instant actions and composites that change a node over time. A tween
 * records the node's state in start(), and its update() sets a value between that and the goal for
 * the fraction that IntervalAction::step works out. Composites drive their children through start,
 * step and stop themselves and pass on the time a finished child did not use. A child's callback
 * may stop the composite in the middle of a step, so composites look at target_ again before they
 * go on to another child.
 */
#include "platform/scene/Actions.h"

#include <algorithm>
#include <cmath>

namespace pelora {

namespace {

// Exactly `to` at t == 1: a + (b - a) * 1 need not round back to b.
float lerp(float from, float to, float t) {
    return t == 1.0f ? to : from + (to - from) * t;
}

Vec2 lerp(Vec2 from, Vec2 to, float t) {
    return t == 1.0f ? to : Vec2{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
}

}  // namespace

// --- Tweens ---------------------------------------------------------------------------

std::shared_ptr<MoveTo> MoveTo::create(float duration, Vec2 to) {
    return std::make_shared<MoveTo>(duration, to);
}

void MoveTo::start(Node* target) {
    IntervalAction::start(target);
    // Read at start rather than at construction, so a move placed later in a sequence begins where
    // the earlier steps left the node.
    from_ = target->position();
}

void MoveTo::update(float t) {
    target_->setPosition(lerp(from_, to_, t));
}

std::shared_ptr<MoveBy> MoveBy::create(float duration, Vec2 delta) {
    return std::make_shared<MoveBy>(duration, delta);
}

void MoveBy::start(Node* target) {
    IntervalAction::start(target);
    from_ = target->position();
    // The goal is worked out once per start, so repeated runs add up: a delta of (10, 0) run three
    // times from x = 5 ends at x = 35.
    to_ = from_ + delta_;
}

void MoveBy::update(float t) {
    // Writes an absolute position, so a change made to it by other code during the move is
    // overwritten at the next update.
    target_->setPosition(lerp(from_, to_, t));
}

std::shared_ptr<ScaleTo> ScaleTo::create(float duration, float scale) {
    return std::make_shared<ScaleTo>(duration, scale, scale);
}

std::shared_ptr<ScaleTo> ScaleTo::create(float duration, float scaleX, float scaleY) {
    return std::make_shared<ScaleTo>(duration, scaleX, scaleY);
}

void ScaleTo::start(Node* target) {
    IntervalAction::start(target);
    fromX_ = target->scaleX();
    fromY_ = target->scaleY();
}

void ScaleTo::update(float t) {
    target_->setScaleX(lerp(fromX_, toX_, t));
    target_->setScaleY(lerp(fromY_, toY_, t));
}

std::shared_ptr<FadeTo> FadeTo::create(float duration, uint8_t opacity) {
    return std::make_shared<FadeTo>(duration, opacity);
}

void FadeTo::start(Node* target) {
    IntervalAction::start(target);
    from_ = target->opacity();
}

void FadeTo::update(float t) {
    // Curves that overshoot must not wrap the opacity around.
    const float o = std::clamp(lerp(float(from_), float(to_), t), 0.0f, 255.0f);
    // Rounds to the nearest step instead of cutting off: halfway from 255 to 0 is 127.5, which is
    // stored as 128.
    target_->setOpacity(static_cast<uint8_t>(std::lround(o)));
}

std::shared_ptr<RotateBy> RotateBy::create(float duration, float degrees) {
    return std::make_shared<RotateBy>(duration, degrees);
}

void RotateBy::start(Node* target) {
    IntervalAction::start(target);
    from_ = target->rotation();
}

void RotateBy::update(float t) {
    // The angle is not wrapped here: turning by 20 from 350 ends by passing 370 to the node.
    target_->setRotation(lerp(from_, from_ + delta_, t));
}

std::shared_ptr<DelayTime> DelayTime::create(float duration) {
    return std::make_shared<DelayTime>(duration);
}

std::shared_ptr<EaseAction> EaseAction::create(IntervalActionPtr inner, Easing curve) {
    return std::make_shared<EaseAction>(std::move(inner), curve);
}

// The base class is initialised before inner_, so the duration is read while the parameter still
// holds the tween; the move comes after. A null inner gives a length of 0.
EaseAction::EaseAction(IntervalActionPtr inner, Easing curve)
    : IntervalAction(inner ? inner->duration() : 0), inner_(std::move(inner)), curve_(curve) {}

void EaseAction::start(Node* target) {
    IntervalAction::start(target);
    if (inner_)
        inner_->start(target);
}

// This action keeps the clock and bends only the fraction. The inner tween's step() is not used,
// so its own duration and done flag play no part.
void EaseAction::update(float t) {
    if (inner_)
        inner_->update(curve_(t));
}

void EaseAction::stop() {
    if (inner_)
        inner_->stop();
    IntervalAction::stop();
}

// --- Instant actions ------------------------------------------------------------------

void Show::perform() {
    target_->setVisible(true);
}

void Hide::perform() {
    target_->setVisible(false);
}

std::shared_ptr<CallFunc> CallFunc::create(std::function<void()> fn) {
    return std::make_shared<CallFunc>(std::move(fn));
}

// InstantAction::step marks the action done before calling this, so a composite still sees it as
// finished when the function stops everything.
void CallFunc::perform() {
    if (fn_)
        fn_();
}

// --- Composites -----------------------------------------------------------------------

namespace {

float totalDuration(const std::vector<FiniteActionPtr>& actions) {
    float sum = 0;
    for (const auto& a : actions)
        sum += a->duration();
    return sum;
}

float longestDuration(const std::vector<FiniteActionPtr>& actions) {
    float longest = 0;
    for (const auto& a : actions)
        longest = std::max(longest, a->duration());
    return longest;
}

// Done before durations are added up or children started, so the loops over the list can use each
// entry without a null test.
std::vector<FiniteActionPtr> withoutNulls(std::vector<FiniteActionPtr> actions) {
    std::erase(actions, nullptr);
    return actions;
}

}  // namespace

std::shared_ptr<Sequence> Sequence::create(std::vector<FiniteActionPtr> actions) {
    return std::make_shared<Sequence>(std::move(actions));
}

Sequence::Sequence(std::vector<FiniteActionPtr> actions)
    : FiniteTimeAction(0), actions_(withoutNulls(std::move(actions))) {
    // Set here because actions_, a member, does not exist yet when the base class is initialised
    // with 0.
    duration_ = totalDuration(actions_);
}

void Sequence::start(Node* target) {
    Action::start(target);
    // Only the first child starts now. The others start when reached, so that each reads the
    // node's state at that moment.
    current_ = 0;
    if (!actions_.empty())
        actions_.front()->start(target);
}

// For a 0.25 s move followed by a 0.5 s delay and a dt of 0.375, the move finishes and returns
// 0.125, the delay starts and uses that 0.125, and the result is 0 because the delay is still
// running.
double Sequence::step(double dt) {
    while (current_ < actions_.size()) {
        dt = actions_[current_]->step(dt);
        if (!actions_[current_]->isDone())
            return 0;
        actions_[current_]->stop();
        // A step's callback may have stopped the whole sequence.
        if (!target_)
            return dt;
        if (++current_ < actions_.size())
            actions_[current_]->start(target_);
    }
    return dt;
}

void Sequence::stop() {
    // Past the end there is nothing to stop, since step() stops each child as it finishes.
    if (current_ < actions_.size())
        actions_[current_]->stop();
    Action::stop();
}

std::shared_ptr<Spawn> Spawn::create(std::vector<FiniteActionPtr> actions) {
    return std::make_shared<Spawn>(std::move(actions));
}

Spawn::Spawn(std::vector<FiniteActionPtr> actions)
    : FiniteTimeAction(0), actions_(withoutNulls(std::move(actions))) {
    duration_ = longestDuration(actions_);
}

void Spawn::start(Node* target) {
    Action::start(target);
    // An empty Spawn is done at once, and step() then hands back the whole dt.
    done_ = actions_.empty();
    for (const auto& a : actions_)
        a->start(target);
}

double Spawn::step(double dt) {
    if (done_)
        return dt;
    // What is left once the longest part has finished: the least left over by any part
    // that finished during this step.
    double leftover = dt;
    bool allDone = true;
    for (const auto& a : actions_) {
        if (a->isDone())
            continue;
        // Parts of 0.25 s and 0.5 s finishing in a first step of 0.625 leave 0.375 and 0.125; the
        // smaller belongs to the longest part and is the time truly left.
        leftover = std::min(leftover, a->step(dt));
        // Stopping the Spawn also made the unfinished parts let go of the node, so stepping them
        // further would use a null target.
        if (!target_)
            return 0;  // stopped by a callback
        if (a->isDone()) {
            a->stop();
        } else {
            allDone = false;
        }
    }
    if (!allDone)
        return 0;
    done_ = true;
    return leftover;
}

void Spawn::stop() {
    for (const auto& a : actions_) {
        if (!a->isDone())
            a->stop();
    }
    Action::stop();
}

std::shared_ptr<Repeat> Repeat::create(FiniteActionPtr action, unsigned times) {
    return std::make_shared<Repeat>(std::move(action), times);
}

// The duration is read before the parameter is moved from, and times_ is initialised after
// action_, so it can test the member. A null action gets zero runs, which keeps step() from
// touching it.
Repeat::Repeat(FiniteActionPtr action, unsigned times)
    : FiniteTimeAction(action ? action->duration() * float(times) : 0),
      action_(std::move(action)),
      times_(action_ ? times : 0) {}

void Repeat::start(Node* target) {
    Action::start(target);
    count_ = 0;
    if (action_ && times_ > 0)
        action_->start(target);
}

double Repeat::step(double dt) {
    while (count_ < times_) {
        // Time carries over between runs: a 0.25 s action given 0.625 leaves 0.375, then 0.125,
        // and the third run starts with that 0.125.
        dt = action_->step(dt);
        if (!action_->isDone())
            return 0;
        action_->stop();
        if (!target_)
            return dt;
        // The same instance is started again, which resets its clock and makes tweens read the
        // node's current state.
        if (++count_ < times_)
            action_->start(target_);
    }
    return dt;
}

void Repeat::stop() {
    if (action_ && count_ < times_)
        action_->stop();
    Action::stop();
}

std::shared_ptr<RepeatForever> RepeatForever::create(FiniteActionPtr action) {
    return std::make_shared<RepeatForever>(std::move(action));
}

void RepeatForever::start(Node* target) {
    Action::start(target);
    if (action_)
        action_->start(target);
}

double RepeatForever::step(double dt) {
    if (!action_)
        return 0;
    for (;;) {
        const double before = dt;
        dt = action_->step(dt);
        if (!action_->isDone())
            return 0;
        action_->stop();
        if (!target_)
            return 0;
        // Restarted before the check below, so the action is ready for the next frame when the
        // loop ends there.
        action_->start(target_);
        // Something that takes no time would otherwise loop without end.
        if (dt >= before)
            return 0;
    }
}

void RepeatForever::stop() {
    // No done test is needed: step() restarts a finished action at once, so one is under way
    // whenever this is running.
    if (action_)
        action_->stop();
    Action::stop();
}

}  // namespace pelora
