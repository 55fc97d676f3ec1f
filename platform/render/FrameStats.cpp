/*
 * Sums frame costs for the current second and turns them into a mean and a worst once it has
 * ended. add() first closes overdue seconds through advance(), so a frame counts in the second it
 * was drawn in.
 */
#include "platform/render/FrameStats.h"

#include <algorithm>
#include <cmath>

namespace pelora {

void FrameStats::startAt(double now) {
    if (!started_) {
        started_ = true;
        secondStart_ = now;
    }
}

void FrameStats::add(double at, double seconds) {
    advance(at);
    const double ms = std::max(0.0, seconds) * 1000.0;
    ++frames_;
    totalMs_ += ms;
    worstMs_ = std::max(worstMs_, ms);
}

std::optional<FrameSecond> FrameStats::advance(double now) {
    startAt(now);
    if (now < secondStart_ + 1)
        return std::nullopt;
    FrameSecond closed;
    closed.frames = frames_;
    if (frames_ > 0) {
        closed.meanMs = totalMs_ / frames_;
        closed.worstMs = worstMs_;
    }
    const double whole = std::floor(now - secondStart_);
    // With secondStart_ 10 and now 12.5, whole is 2: second 10 is returned if it held frames, but
    // latest_ is empty because second 11 had none.
    latest_ = whole >= 2 ? FrameSecond{} : closed;
    secondStart_ += whole;
    frames_ = 0;
    totalMs_ = 0;
    worstMs_ = 0;
    if (closed.frames == 0)
        return std::nullopt;
    return closed;
}

std::optional<double> FrameStats::reportDue() const {
    if (frames_ == 0)
        return std::nullopt;
    return secondStart_ + 1;
}

}  // namespace pelora
