#include "platform/scene/Action.h"

#include <algorithm>

#include "platform/scene/Scheduler.h"

namespace pelora {

void IntervalAction::start(Node* target) {
    Action::start(target);
    elapsed_ = 0;
    done_ = false;
}

double IntervalAction::step(double dt) {
    if (done_)
        return dt;
    elapsed_ += dt;
    // Frame steps rarely sum to a duration bit for bit (18 x 1/60 is not 0.3), so a
    // sum within a hair of the end counts as the end.
    if (elapsed_ + Scheduler::kTimeEpsilon >= duration_) {
        done_ = true;
        update(1.0f);
        return std::max(0.0, elapsed_ - duration_);
    }
    update(static_cast<float>(elapsed_ / duration_));
    return 0;
}

void InstantAction::start(Node* target) {
    Action::start(target);
    done_ = false;
}

double InstantAction::step(double dt) {
    if (!done_) {
        done_ = true;
        perform();
    }
    return dt;
}

}  // namespace pelora
