#pragma once

#include <optional>

namespace pelora {

// What the frames drawn in one second cost.
struct FrameSecond {
    int frames = 0;
    double meanMs = 0;
    double worstMs = 0;
};

// Gathers how long each drawn frame took, in whole seconds counted from the first call.
// The clock is the caller's (seconds, never decreasing), so tests step it exactly.
class FrameStats {
  public:
    // A frame drawn at `at` that took `seconds` of work.
    void add(double at, double seconds);
    // Closes every second that ended by `now`. Returns the one that held the frames, when
    // it held any: the caller reports it once. latest() afterwards is the last second that
    // ended, which is empty when whole seconds passed without a frame.
    std::optional<FrameSecond> advance(double now);
    const FrameSecond& latest() const { return latest_; }
    // When the second now being gathered ends, if it holds a frame: a loop asleep until
    // its next event wakes then to report it. Nothing when there is nothing to report.
    std::optional<double> reportDue() const;

  private:
    void startAt(double now);

    bool started_ = false;
    double secondStart_ = 0;
    int frames_ = 0;
    double totalMs_ = 0;
    double worstMs_ = 0;
    FrameSecond latest_;
};

}  // namespace pelora
