/*
 * Turns a recorded round's JSON into a checked timeline and computes the claw's state at a given
 * moment from it. read() checks members in an order where later limits lean on earlier ones: the
 * drop's start bounds the command times, and the drop's length bounds its way down and its grab. A
 * failed check throws inside read() and comes out as an empty optional. stateAt() remembers
 * nothing between calls, so a caller may jump forwards or backwards, but it relies on what read()
 * established: ordered steps, a way up longer than zero and a prize index inside the list.
 */
#include "native/desktop/ReplayTimeline.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pelora {

namespace {

using nlohmann::json;

// Thrown inside read() only, to say in one place why a replay cannot be played.
struct Unplayable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The reference points into the object passed in, so it is good only as long as that object lives
// unchanged.
const json& member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throw Unplayable(std::string("the replay has no '") + key + "'");
    }
    return *it;
}

// Non-finite values are refused here because std::clamp would hand a NaN straight through to the
// coordinates.
double number(const json& value, const char* what) {
    if (!value.is_number()) {
        throw Unplayable(std::string("'") + what + "' is not a number");
    }
    const double v = value.get<double>();
    if (!std::isfinite(v)) {
        throw Unplayable(std::string("'") + what + "' is not finite");
    }
    return v;
}

int64_t millis(const json& value, const char* what, int64_t low, int64_t high) {
    const double v = number(value, what);
    // The range is tested while the value is still a double, so the cast below cannot overflow.
    // 1200.0 passes as 1200, while 1200.5 is refused rather than rounded.
    if (v != std::floor(v) || v < static_cast<double>(low) || v > static_cast<double>(high)) {
        throw Unplayable(std::string("'") + what + "' must be a whole number of ms from " +
                         std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int64_t>(v);
}

// The same reading the live state reply gets: a coordinate of the case, brought inside it.
float unit(const json& value, const char* what) {
    return static_cast<float>(std::clamp(number(value, what), 0.0, 1.0));
}

}  // namespace

std::optional<ReplayTimeline> ReplayTimeline::read(const json& replay, std::string* why) {
    try {
        if (!replay.is_object()) {
            throw Unplayable("the replay is not an object");
        }
        ReplayTimeline t;
        // The id and the name are optional: a missing one, or one of the wrong type, keeps its
        // default and does not stop the replay from playing.
        if (const auto id = replay.find("actionId"); id != replay.end() && id->is_number()) {
            t.actionId_ = id->get<int64_t>();
        }
        if (const auto name = replay.find("dollName"); name != replay.end() && name->is_string()) {
            t.dollName_ = name->get<std::string>();
        }
        const json& won = member(replay, "won");
        if (!won.is_boolean()) {
            throw Unplayable("'won' is not true or false");
        }
        t.won_ = won.get<bool>();

        const json& start = member(replay, "start");
        if (!start.is_object()) {
            throw Unplayable("'start' is not an object");
        }
        // Kept in double, as the machine steps, for replays that give no positions.
        double x = std::clamp(number(member(start, "x"), "start.x"), 0.0, 1.0);
        double y = std::clamp(number(member(start, "y"), "start.y"), 0.0, 1.0);
        t.startX_ = static_cast<float>(x);
        t.startY_ = static_cast<float>(y);

        const json& prizes = member(replay, "prizes");
        if (!prizes.is_array()) {
            throw Unplayable("'prizes' is not a list");
        }
        for (const json& p : prizes) {
            // The cut comes before the checks, so entries past the limit are not validated, and a
            // prize index pointing at one of them is ignored further down.
            if (t.prizes_.size() >= ClawState::kMaxPrizes) {
                break;  // as the live view draws no more
            }
            if (!p.is_object()) {
                throw Unplayable("a prize is not an object");
            }
            t.prizes_.push_back({unit(member(p, "x"), "prize.x"), unit(member(p, "y"), "prize.y")});
        }

        const json& drop = member(replay, "drop");
        if (!drop.is_object()) {
            throw Unplayable("'drop' is not an object");
        }
        // This has to be read before the commands, whose times it limits.
        t.dropAt_ = millis(member(drop, "t"), "drop.t", 0, kMaxRoundMs);
        t.dropX_ = unit(member(drop, "x"), "drop.x");
        t.dropY_ = unit(member(drop, "y"), "drop.y");
        t.dropTime_ = millis(member(replay, "dropTime"), "dropTime", 1, kMaxDropMs);
        if (replay.contains("dropDown")) {
            t.dropDown_ = millis(replay["dropDown"], "dropDown", 1, t.dropTime_);
        }
        if (replay.contains("dropGrab")) {
            // What the way down leaves of the drop is the most the grab may take: with a dropTime
            // of 4000 and a dropDown of 1500, up to 2500 passes here. The check below then refuses
            // the full 2500.
            t.dropGrab_ = millis(replay["dropGrab"], "dropGrab", 0, t.dropTime_ - t.dropDown_);
        }
        // This covers the defaults too: a dropTime of 1500 with the default 1200 and 300 is
        // refused. It leaves at least 1 ms for the way up, which stateAt() divides by.
        if (t.dropDown_ + t.dropGrab_ >= t.dropTime_) {
            throw Unplayable("the claw's way down and grab take the whole drop");
        }

        // An index that is negative, fractional or past the kept prizes is dropped without
        // refusing the replay; prize_ then stays empty.
        if (const auto prize = replay.find("prize"); prize != replay.end() && prize->is_number()) {
            const double index = prize->get<double>();
            if (index >= 0 && index == std::floor(index) &&
                index < static_cast<double>(t.prizes_.size())) {
                t.prize_ = static_cast<size_t>(index);
            }
        }

        const json& commands = member(replay, "commands");
        if (!commands.is_array()) {
            throw Unplayable("'commands' is not a list");
        }
        if (commands.size() > kMaxCommands) {
            throw Unplayable("more than " + std::to_string(kMaxCommands) + " commands");
        }
        // Zero stands for "no step given", which is unambiguous because a given step must be above
        // 0.
        double step = 0;
        if (const auto s = replay.find("step"); s != replay.end()) {
            step = number(*s, "step");
            if (step <= 0 || step > 1) {
                throw Unplayable("'step' must be above 0 and at most 1");
            }
        }
        int64_t last = 0;
        for (const json& c : commands) {
            if (!c.is_array() || c.size() < 2 || !c[1].is_string()) {
                throw Unplayable("a command is not [ms, direction, …]");
            }
            // The previous command's time is the lower limit, so times never go backwards, as the
            // binary search in stateAt() needs. Equal times are allowed.
            const int64_t at = millis(c[0], "command time", last, t.dropAt_);
            last = at;
            if (c.size() >= 4) {
                // Where the server stood the claw after this command: taken as it is.
                t.steps_.push_back({at, unit(c[2], "command x"), unit(c[3], "command y")});
                // The running position follows along, so that a later command without a position
                // steps on from here.
                x = std::clamp(number(c[2], "command x"), 0.0, 1.0);
                y = std::clamp(number(c[3], "command y"), 0.0, 1.0);
                continue;
            }
            // An older replay without positions: stepped as the machine steps, within its glass.
            if (step == 0) {
                throw Unplayable("a command without a position, and no 'step'");
            }
            const std::string word = c[1].get<std::string>();
            if (word == "LEFT") {
                x -= step;
            } else if (word == "RIGHT") {
                x += step;
            } else if (word == "FRONT") {
                y -= step;
            } else if (word == "BACK") {
                y += step;
            } else {
                throw Unplayable("unknown direction '" + word.substr(0, 20) + "'");
            }
            // Clamping after each step matters: from 0.9 with a step of 0.2, RIGHT stops at 1.0
            // and a following LEFT gives 0.8. Clamping only at the end would give 0.9.
            x = std::clamp(x, 0.0, 1.0);
            y = std::clamp(y, 0.0, 1.0);
            t.steps_.push_back({at, static_cast<float>(x), static_cast<float>(y)});
        }
        return t;
    } catch (const Unplayable& e) {
        if (why) {
            *why = e.what();
        }
    } catch (const json::exception& e) {
        if (why) {
            *why = e.what();
        }
    }
    return std::nullopt;
}

ClawState ReplayTimeline::stateAt(int64_t ms) const {
    ms = std::clamp<int64_t>(ms, 0, duration());
    ClawState state;
    state.prizes = prizes_;
    if (ms < dropAt_) {
        state.phase = "PLAYING";
        state.x = startX_;
        state.y = startY_;
        // The last command at or before this moment placed the claw.
        const auto after = std::upper_bound(steps_.begin(), steps_.end(), ms,
                                            [](int64_t t, const Step& s) { return t < s.at; });
        // With steps at 100, 300 and 300, ms 300 takes the second of the equal pair, and ms 99
        // finds none and keeps the start position.
        if (after != steps_.begin()) {
            state.x = std::prev(after)->x;
            state.y = std::prev(after)->y;
        }
        return state;
    }
    // From the drop on the claw stands where it dropped, even when the replay kept only
    // the first commands of a long round.
    state.x = dropX_;
    state.y = dropY_;
    std::optional<size_t> lifted;
    if (ms < duration()) {
        state.phase = "DROPPING";
        // Worked out as the server works it out for its state reply, in the same order.
        const double t = static_cast<double>(ms - dropAt_);
        const double down = static_cast<double>(dropDown_);
        const double grab = static_cast<double>(dropGrab_);
        const double up = static_cast<double>(dropTime_ - dropDown_ - dropGrab_);
        double z = 0;
        // With a way down of 1200, a grab of 300 and a way up of 2500, z is 0.5 at t = 600, 1 from
        // 1200 up to 1500, and 0.5 again at t = 2750, from 1 - 1250 / 2500.
        if (t < down) {
            z = t / down;
        } else if (t < down + grab) {
            z = 1;
        } else {
            z = std::max(0.0, 1 - (t - down - grab) / up);
        }
        state.z = static_cast<float>(std::clamp(z, 0.0, 1.0));
        // A won prize counts as held from the moment the claw reaches the bottom, so it leaves the
        // pile as the grab begins.
        state.holding = won_ && t >= down;
    } else {
        state.phase = "RESULT";
        state.holding = won_;
    }
    if (state.holding) {
        // A won round without a usable prize index still shows a holding claw, but the pile stays
        // whole.
        lifted = prize_;
    }
    if (lifted) {
        // This erases from the state's own copy; prizes_ stays complete, so seeking back before
        // the grab shows the prize again.
        state.prizes.erase(state.prizes.begin() + static_cast<std::ptrdiff_t>(*lifted));
    }
    return state;
}

}  // namespace pelora
