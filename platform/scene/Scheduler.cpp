/*
 * Keeps raw node pointers in two lists and walks them once per frame, after the queued one-off
 * calls. Each node stores its own index in each list, so removal blanks one entry without a
 * search, and the next update closes the gaps before it walks.
 */
#include "platform/scene/Scheduler.h"

namespace pelora {

Scheduler::~Scheduler() {
    // Nodes still registered outlive us only if a Director is torn down oddly; make sure
    // they do not reach back into freed memory.
    for (Node* node : timerNodes_) {
        if (node)
            node->timerSlot_ = -1;
    }
    for (Node* node : actionNodes_) {
        if (node)
            node->actionSlot_ = -1;
    }
}

void Scheduler::runNextFrame(NodeWeak owner, std::function<void()> callback) {
    if (!callback)
        return;
    nextFrame_.push_back({std::move(owner), std::move(callback), frame_});
}

void Scheduler::update(double dt) {
    if (!nextFrame_.empty()) {
        // Calls queued during this frame (also by these calls) wait for the next one.
        nextFrameRunning_.clear();
        std::erase_if(nextFrame_, [this](NextFrameCall& call) {
            if (call.frame == frame_)
                return false;
            nextFrameRunning_.push_back(std::move(call));
            return true;
        });
        // The batch was moved out first, so a callback that queues another call grows nextFrame_,
        // not the vector walked here.
        for (NextFrameCall& call : nextFrameRunning_) {
            // Holding the lock keeps the owner alive while its callback runs.
            const NodePtr owner = call.owner.lock();
            if (owner && owner->isRunning())
                call.callback();
        }
        nextFrameRunning_.clear();
    }

    compact(timerNodes_, timerHoles_, true);
    // The count is fixed up front: a node registered during the walk lands at n or beyond and
    // waits for the next update. Indexing also stays valid when the vector reallocates.
    for (size_t i = 0, n = timerNodes_.size(); i < n; ++i) {
        Node* node = timerNodes_[i];
        if (node && !node->stepTimers(dt, frame_))
            removeTimerNode(node->timerSlot_);
    }

    compact(actionNodes_, actionHoles_, false);
    for (size_t i = 0, n = actionNodes_.size(); i < n; ++i) {
        Node* node = actionNodes_[i];
        if (node && !node->stepActions(dt, frame_))
            removeActionNode(node->actionSlot_);
    }
}

std::optional<double> Scheduler::secondsUntilDue() const {
    if (!nextFrame_.empty() || nodesWithActions() > 0)
        return 0.0;
    std::optional<double> soonest;
    for (const Node* node : timerNodes_) {
        if (!node)
            continue;
        if (const std::optional<double> due = node->secondsUntilTimerDue()) {
            if (!soonest || *due < *soonest)
                soonest = due;
        }
    }
    return soonest;
}

void Scheduler::addTimerNode(Node* node, int& slot) {
    if (slot >= 0)
        return;
    // Taken before the push, so the size is the index the node will occupy.
    slot = static_cast<int>(timerNodes_.size());
    timerNodes_.push_back(node);
}

void Scheduler::removeTimerNode(int& slot) {
    if (slot < 0)
        return;
    timerNodes_[static_cast<size_t>(slot)] = nullptr;
    ++timerHoles_;
    // The reference is to the node's own field, so resetting it lets the node register again.
    slot = -1;
}

void Scheduler::addActionNode(Node* node, int& slot) {
    if (slot >= 0)
        return;
    slot = static_cast<int>(actionNodes_.size());
    actionNodes_.push_back(node);
}

void Scheduler::removeActionNode(int& slot) {
    if (slot < 0)
        return;
    actionNodes_[static_cast<size_t>(slot)] = nullptr;
    ++actionHoles_;
    slot = -1;
}

// Keeps the order: [A, null, C] becomes [A, C], and C's slot drops from 2 to 1. Writing in place
// works because out never passes the entry being read.
void Scheduler::compact(std::vector<Node*>& nodes, size_t& holes, bool timers) {
    if (holes == 0)
        return;
    size_t out = 0;
    for (Node* node : nodes) {
        if (!node)
            continue;
        (timers ? node->timerSlot_ : node->actionSlot_) = static_cast<int>(out);
        nodes[out++] = node;
    }
    nodes.resize(out);
    holes = 0;
}

}  // namespace pelora
