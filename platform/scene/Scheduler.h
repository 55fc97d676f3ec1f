#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/scene/Node.h"

namespace pelora {

// Drives the timers and actions of running nodes, once per frame. Only nodes that have timers
// (or actions) are visited, so a frame costs in proportion to what is actually moving.
//
// Timing rule: a timer or action started during frame N, or on a node that joined the running
// scene during frame N, first advances in frame N + 1. The time of frame N elapsed before
// anything in it happened, so it must not count towards what was started in it.
class Scheduler {
  public:
    // Slack for sums of frame steps that should meet a duration exactly (18 x 1/60 == 0.3).
    static constexpr double kTimeEpsilon = 1e-6;

    Scheduler() = default;
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Starts a new frame; stamps of things started from now on carry its number.
    void beginFrame() { ++frame_; }
    uint64_t frame() const { return frame_; }

    // Next-frame callbacks, then every timer, then every action.
    void update(double dt);

    // Runs `callback` during the next frame's update, once, unless `owner` has gone or has
    // left the running scene by then.
    void runNextFrame(NodeWeak owner, std::function<void()> callback);

    // How long until update has something to do: 0 with next-frame calls waiting or
    // actions running (or a timer that fires every frame), else the time to the timer due
    // first; nothing when there are neither timers nor actions.
    std::optional<double> secondsUntilDue() const;

    size_t nodesWithTimers() const { return timerNodes_.size() - timerHoles_; }
    size_t nodesWithActions() const { return actionNodes_.size() - actionHoles_; }

  private:
    friend class Node;
    struct NextFrameCall {
        NodeWeak owner;
        std::function<void()> callback;
        uint64_t frame;
    };

    // Registration keeps the order of arrival; a removed node leaves a hole that the next
    // update closes, so removal during an update never shifts what is being walked.
    void addTimerNode(Node* node, int& slot);
    void removeTimerNode(int& slot);
    void addActionNode(Node* node, int& slot);
    void removeActionNode(int& slot);
    static void compact(std::vector<Node*>& nodes, size_t& holes, bool timers);

    uint64_t frame_ = 0;
    std::vector<Node*> timerNodes_;
    std::vector<Node*> actionNodes_;
    size_t timerHoles_ = 0;
    size_t actionHoles_ = 0;
    std::vector<NextFrameCall> nextFrame_;
    std::vector<NextFrameCall> nextFrameRunning_;
};

}  // namespace pelora
