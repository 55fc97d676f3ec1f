/*
 * Computes where scrolled content stands, as a small state machine that rests, follows a finger,
 * glides or runs a timed move. Drags change the position at once and leave time-stamped samples;
 * lifting the finger turns those into a speed, or starts a timed return when the content is out of
 * range. Glides and timed moves advance through step, which also drives the clock the samples use,
 * so it has to be called during a drag as well. Sizes must be set first, because they fix the
 * range.
 */
#include "platform/ui/ScrollMotion.h"

#include <algorithm>
#include <cmath>

namespace pelora {

namespace {

// Speed kept after one second of gliding inside the range, and past its edge: the
// content slows gently on its own and almost at once beyond the edge.
constexpr float kFrictionPerSecond = 0.135f;
constexpr float kEdgeFrictionPerSecond = 1e-6f;
// A finger dragging past the edge moves the content half as far.
constexpr float kRubber = 0.5f;
// The content never stands further past an edge than this share of the view.
constexpr float kMaxOvershootShare = 0.5f;
// Shortest time a flick is measured over, so one move right before lifting is not
// read as an enormous speed.
constexpr float kMinFlickSpan = 1.0f / 60.0f;

// Signed distance past the range, 0 within it: for -300 to 0, a position of -320 gives -20 and 15
// gives 15.
float outside(float p, float lo, float hi) {
    if (p < lo)
        return p - lo;
    if (p > hi)
        return p - hi;
    return 0;
}

}  // namespace

ScrollSignals& ScrollSignals::operator|=(const ScrollSignals& o) {
    scrolled |= o.scrolled;
    bounceTop |= o.bounceTop;
    bounceBottom |= o.bounceBottom;
    bounceLeft |= o.bounceLeft;
    bounceRight |= o.bounceRight;
    autoScrollEnded |= o.autoScrollEnded;
    return *this;
}

void ScrollMotion::setAxes(bool horizontal, bool vertical) {
    axisX_ = horizontal;
    axisY_ = vertical;
}

void ScrollMotion::setSizes(Size view, Size content) {
    view_ = view;
    // Raising the content to at least the view's size keeps the lower limit at or below 0, which
    // std::clamp needs. A view 200 high with content 500 high starts at y = 200 - 500 = -300.
    content_ = {std::max(content.width, view.width), std::max(content.height, view.height)};
    mode_ = Mode::Idle;
    velocity_ = {};
    pos_ = {0, view_.height - content_.height};
}

Vec2 ScrollMotion::clampToRange(Vec2 p) const {
    const Vec2 lo = minPosition();
    return {std::clamp(p.x, lo.x, 0.0f), std::clamp(p.y, lo.y, 0.0f)};
}

Vec2 ScrollMotion::overshootAt(Vec2 p) const {
    const Vec2 lo = minPosition();
    return {outside(p.x, lo.x, 0), outside(p.y, lo.y, 0)};
}

ScrollSignals ScrollMotion::moveTo(Vec2 p) {
    ScrollSignals s;
    if (!(p == pos_)) {
        pos_ = p;
        s.scrolled = true;
    }
    return s;
}

ScrollSignals ScrollMotion::jumpTo(Vec2 target) {
    stop();
    return moveTo(clampToRange(target));
}

ScrollSignals ScrollMotion::scrollTo(Vec2 target, float duration, bool attenuated) {
    if (duration <= 0)
        return jumpTo(target);
    mode_ = Mode::Timed;
    from_ = pos_;
    to_ = clampToRange(target);
    duration_ = duration;
    elapsed_ = 0;
    attenuated_ = attenuated;
    return {};
}

void ScrollMotion::beginDrag() {
    mode_ = Mode::Dragging;
    velocity_ = {};
    sampleCount_ = 0;
    sampleNext_ = 0;
}

float ScrollMotion::dragAxis(float pos, float delta, float lo, float hi, float viewExtent) const {
    float next = pos + delta;
    if (!bounce_)
        return std::clamp(next, lo, hi);
    const float before = outside(pos, lo, hi);
    const float after = outside(next, lo, hi);
    // Resistance applies just to moves heading outward; coming back follows the finger fully. With
    // a range of -300 to 0, a move of 30 from -10 reaches 20 and is cut to 10, and a further 10
    // adds 5, giving 15.
    if (after != 0 && (after > 0) == (delta > 0)) {
        // Only the part of the move beyond the edge is resisted.
        const float alreadyOut = (before != 0 && (before > 0) == (after > 0)) ? before : 0;
        next -= (after - alreadyOut) * (1 - kRubber);
    }
    const float limit = viewExtent * kMaxOvershootShare;
    return std::clamp(next, lo - limit, hi + limit);
}

ScrollSignals ScrollMotion::drag(Vec2 delta) {
    if (mode_ != Mode::Dragging)
        return {};
    if (!axisX_)
        delta.x = 0;
    if (!axisY_)
        delta.y = 0;
    if (delta.x == 0 && delta.y == 0)
        return {};

    // The raw finger movement is stored, before any edge resistance; once 16 moves are held, the
    // ring overwrites the oldest.
    samples_[sampleNext_] = {clock_, delta};
    sampleNext_ = (sampleNext_ + 1) % samples_.size();
    sampleCount_ = std::min(sampleCount_ + 1, samples_.size());

    const Vec2 lo = minPosition();
    return moveTo({dragAxis(pos_.x, delta.x, lo.x, 0, view_.width),
                   dragAxis(pos_.y, delta.y, lo.y, 0, view_.height)});
}

ScrollSignals ScrollMotion::endDrag() {
    if (mode_ != Mode::Dragging)
        return {};
    mode_ = Mode::Idle;

    Vec2 sum;
    float earliest = clock_;
    // Order in the ring does not matter, as just the sum and the earliest time are used. Moves
    // adding up to 30 over 0.05 s give 600 units per second.
    for (size_t i = 0; i < sampleCount_; ++i) {
        const Sample& s = samples_[i];
        if (s.time < clock_ - kVelocityWindow)
            continue;
        sum += s.delta;
        earliest = std::min(earliest, s.time);
    }
    const float span = std::max(clock_ - earliest, kMinFlickSpan);
    velocity_ = sum * (1.0f / span);
    sampleCount_ = 0;

    // Being out of range wins over a flick: the measured speed is dropped and the content springs
    // back.
    const Vec2 over = overshoot();
    if (bounce_ && (over.x != 0 || over.y != 0))
        return startBounceBack();
    if (inertia_ && velocity_.length() >= kStopSpeed) {
        mode_ = Mode::Gliding;
        return {};
    }
    velocity_ = {};
    return {};
}

ScrollSignals ScrollMotion::startBounceBack() {
    const Vec2 over = overshoot();
    ScrollSignals s;
    s.bounceTop = over.y < 0;
    s.bounceBottom = over.y > 0;
    s.bounceLeft = over.x > 0;
    s.bounceRight = over.x < 0;
    velocity_ = {};
    // The return is an ordinary timed move, so its arrival raises autoScrollEnded; the bounce
    // flags go out now, at its start.
    mode_ = Mode::Timed;
    from_ = pos_;
    to_ = clampToRange(pos_);
    duration_ = kBounceDuration;
    elapsed_ = 0;
    attenuated_ = true;
    return s;
}

void ScrollMotion::stop() {
    mode_ = Mode::Idle;
    velocity_ = {};
}

ScrollSignals ScrollMotion::step(float dt) {
    if (dt <= 0)
        return {};
    clock_ += dt;
    switch (mode_) {
        case Mode::Gliding:
            return stepGlide(dt);
        case Mode::Timed:
            return stepTimed(dt);
        case Mode::Idle:
        case Mode::Dragging:
            break;
    }
    return {};
}

ScrollSignals ScrollMotion::stepGlide(float dt) {
    const Vec2 lo = minPosition();
    // Raising friction to the power of dt makes the decay per second independent of the step
    // length; after 1/60 s about 0.967 of the speed remains inside the range and 0.794 beyond it.
    const float inside = std::pow(kFrictionPerSecond, dt);
    const float beyond = std::pow(kEdgeFrictionPerSecond, dt);

    auto glideAxis = [&](float& p, float& v, float low, float viewExtent) {
        // An axis that has stopped waits, even out of range, until the other stops too; then one
        // bounce returns both.
        if (v == 0)
            return;
        p += v * dt;
        const float o = outside(p, low, 0);
        if (o == 0) {
            v *= inside;
        } else if (!bounce_) {
            p = std::clamp(p, low, 0.0f);
            v = 0;
        } else {
            v *= beyond;
            const float limit = viewExtent * kMaxOvershootShare;
            if (std::fabs(o) >= limit) {
                p = o > 0 ? limit : low - limit;
                v = 0;
            }
        }
        if (std::fabs(v) < kStopSpeed)
            v = 0;
    };

    Vec2 p = pos_;
    glideAxis(p.x, velocity_.x, lo.x, view_.width);
    glideAxis(p.y, velocity_.y, lo.y, view_.height);
    ScrollSignals s = moveTo(p);

    if (velocity_.x == 0 && velocity_.y == 0) {
        const Vec2 over = overshoot();
        if (over.x != 0 || over.y != 0) {
            // autoScrollEnded is held back until the return arrives, so a glide past the edge
            // reports one end, not two.
            s |= startBounceBack();
        } else {
            mode_ = Mode::Idle;
            s.autoScrollEnded = true;
        }
    }
    return s;
}

ScrollSignals ScrollMotion::stepTimed(float dt) {
    elapsed_ += dt;
    const float t = std::min(1.0f, elapsed_ / duration_);
    if (t >= 1) {
        ScrollSignals s = moveTo(to_);
        mode_ = Mode::Idle;
        s.autoScrollEnded = true;
        return s;
    }
    // Cubic ease-out: at half the time, 1 - 0.5 * 0.5 * 0.5 = 0.875 of the way is done.
    const float eased = attenuated_ ? 1 - (1 - t) * (1 - t) * (1 - t) : t;
    return moveTo(from_ + (to_ - from_) * eased);
}

}  // namespace pelora
