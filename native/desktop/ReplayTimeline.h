#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/desktop/RoomChannel.h"

namespace pelora {

// A played round as the server recorded it, turned back into the claw's state at any
// moment: where the claw stood, how far down it was, whether it held a prize and which
// prizes lay in the case. The states are those the live room's state reply gave at the same
// moment of the round, so the machine's picture draws the same frames.
//
// Times are milliseconds from the start reply, as the replay counts them. The round ends
// with its result; the pile the result tops up again is not part of the replay, so from
// then on the lifted prize is simply missing from the case.
class ReplayTimeline {
  public:
    struct Step {
        int64_t at = 0;  // ms from the start
        float x = 0;
        float y = 0;
    };

    // The server's drop timing, for a replay that does not name its own.
    static constexpr int64_t kDefaultDropDown = 1'200;
    static constexpr int64_t kDefaultDropGrab = 300;
    // What a replay may hold; anything past these is not a round of ours.
    static constexpr size_t kMaxCommands = 5'000;
    static constexpr int64_t kMaxRoundMs = 10 * 60 * 1000;
    static constexpr int64_t kMaxDropMs = 60 * 1000;

    // The replay object of the server's reply; nothing, with `why` told, when it cannot be
    // played (a member missing or of the wrong type, times out of order or out of range).
    static std::optional<ReplayTimeline> read(const nlohmann::json& replay,
                                              std::string* why = nullptr);

    // The claw's state at `ms` (clamped to 0..duration()).
    ClawState stateAt(int64_t ms) const;

    // From the start to the result.
    int64_t duration() const { return dropAt_ + dropTime_; }
    int64_t dropAt() const { return dropAt_; }
    // When the claw reaches the bottom and closes.
    int64_t bottomAt() const { return dropAt_ + dropDown_; }
    // Where the claw stood after each command kept, in order.
    const std::vector<Step>& steps() const { return steps_; }
    bool won() const { return won_; }
    const std::string& dollName() const { return dollName_; }
    int64_t actionId() const { return actionId_; }

  private:
    ReplayTimeline() = default;

    int64_t actionId_ = 0;
    std::string dollName_;
    float startX_ = 0;
    float startY_ = 0;
    std::vector<ClawState::Prize> prizes_;
    std::vector<Step> steps_;
    int64_t dropAt_ = 0;
    float dropX_ = 0;
    float dropY_ = 0;
    int64_t dropTime_ = 0;
    int64_t dropDown_ = kDefaultDropDown;
    int64_t dropGrab_ = kDefaultDropGrab;
    bool won_ = false;
    std::optional<size_t> prize_;
};

}  // namespace pelora
