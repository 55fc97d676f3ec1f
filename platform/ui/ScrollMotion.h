#pragma once

#include <array>
#include <cstddef>

#include "platform/scene/Geometry.h"

namespace pelora {

// What one change of a scroll view's motion produced, for the view to announce.
struct ScrollSignals {
    bool scrolled = false;
    // A bounce back started from beyond this edge (content pulled past it).
    bool bounceTop = false;
    bool bounceBottom = false;
    bool bounceLeft = false;
    bool bounceRight = false;
    // An automatic scroll (inertia, bounce back or a timed scroll) reached its end.
    bool autoScrollEnded = false;

    ScrollSignals& operator|=(const ScrollSignals& o);
};

// The motion of a scroll view's content, without any widget: where the inner container
// stands, how a finger drags it (with rubber banding past the edges when bouncing), the
// glide after a flick, the bounce back and timed scrolls. Time only moves through
// step(dt), so the view and the tests decide the clock.
//
// Positions are those of the inner container's bottom-left corner in the view's space.
// For a content taller than the view the allowed range of y is [view - content, 0]: at
// the low end the content's top meets the view's top, at 0 its bottom meets the view's
// bottom. Pulled below the low end is "past the top", above 0 "past the bottom".
class ScrollMotion {
  public:
    static constexpr float kBounceDuration = 0.4f;
    // Below this speed (units per second) a glide ends.
    static constexpr float kStopSpeed = 20.0f;
    // A flick's speed is measured over the last part of the drag only, so a finger that
    // stopped before lifting does not glide.
    static constexpr float kVelocityWindow = 0.1f;

    void setAxes(bool horizontal, bool vertical);
    void setBounceEnabled(bool on) { bounce_ = on; }
    bool bounceEnabled() const { return bounce_; }
    void setInertiaEnabled(bool on) { inertia_ = on; }
    bool inertiaEnabled() const { return inertia_; }

    // A content smaller than the view counts as the view's size. Changing the sizes stops
    // any motion and shows the content's top-left corner.
    void setSizes(Size view, Size content);
    Size viewSize() const { return view_; }
    Size contentSize() const { return content_; }
    Vec2 minPosition() const {
        return {view_.width - content_.width, view_.height - content_.height};
    }

    Vec2 position() const { return pos_; }
    // Straight to a place (clamped into range), ending any motion without an event.
    ScrollSignals jumpTo(Vec2 target);
    // A timed move to a place (clamped). `attenuated` eases out instead of a steady pace.
    // A duration of zero or less jumps.
    ScrollSignals scrollTo(Vec2 target, float duration, bool attenuated);

    // A finger took the content: any motion stops where it is.
    void beginDrag();
    ScrollSignals drag(Vec2 delta);
    // The finger lifted: bounce back when out of range, glide when flicked, else rest.
    ScrollSignals endDrag();
    bool isDragging() const { return mode_ == Mode::Dragging; }

    // Stops any motion where it stands; no event.
    void stop();
    ScrollSignals step(float dt);
    // Nothing will change until the next drag or scroll call.
    bool isIdle() const { return mode_ == Mode::Idle; }
    // How far the content stands past its range on each axis (0 inside; sign shows the side).
    Vec2 overshoot() const { return overshootAt(pos_); }

  private:
    enum class Mode { Idle, Dragging, Gliding, Timed };

    Vec2 clampToRange(Vec2 p) const;
    Vec2 overshootAt(Vec2 p) const;
    float dragAxis(float pos, float delta, float lo, float hi, float viewExtent) const;
    ScrollSignals startBounceBack();
    ScrollSignals stepGlide(float dt);
    ScrollSignals stepTimed(float dt);
    ScrollSignals moveTo(Vec2 p);

    struct Sample {
        float time = 0;
        Vec2 delta;
    };

    bool axisX_ = false, axisY_ = true;
    bool bounce_ = true;
    bool inertia_ = true;
    Size view_;
    Size content_;
    Vec2 pos_;
    Mode mode_ = Mode::Idle;

    float clock_ = 0;
    std::array<Sample, 16> samples_{};
    size_t sampleCount_ = 0;
    size_t sampleNext_ = 0;

    Vec2 velocity_;
    Vec2 from_, to_;
    float duration_ = 0, elapsed_ = 0;
    bool attenuated_ = false;
};

}  // namespace pelora
