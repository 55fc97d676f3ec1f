#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pelora::room {

// What the room shows of a queryWinGauge.json reply. A part the reply does not give in
// full (a member missing or not a whole number of 0 or more) stays hidden rather than
// showing a guess.
struct FairShow {
    // The gauge under the start button; hidden for a doll without a guarantee.
    bool gaugeVisible = false;
    std::string gaugeText;
    // How far the gauge is filled, 0 to 1: the share of the guarantee already lost.
    float gaugeFill = 0;
    // The machine's day, "今日抓中 N/M".
    bool todayVisible = false;
    std::string todayText;
};
FairShow fairShowOf(const nlohmann::json& reply);

inline constexpr const char* kGuaranteedNext = "下一局必中";

// The signal badge of the claw's commands: its colour by the round trip, and the number.
enum class LagLevel { good, fair, poor };
struct LagBadge {
    LagLevel level = LagLevel::good;
    std::string text;     // "86ms"
    std::string picture;  // the coloured signal bars
};
// Green under 100 ms, yellow under 250 ms, red from 250 ms on.
LagBadge lagBadgeOf(long long ms);

// The round trips of the last few direction commands, in whole milliseconds. The badge
// shows their mean, so one slow reply among quick ones does not flash it red.
class LagMeter {
  public:
    static constexpr size_t kWindow = 3;

    // A command answered `seconds` after it was sent; negative times (a clock that went
    // back) count as 0.
    void record(double seconds);
    // The round trip of the last command recorded.
    std::optional<long long> lastMs() const;
    // The mean of the last kWindow round trips, rounded; nothing before the first.
    std::optional<long long> shownMs() const;

  private:
    std::deque<long long> recent_;
};

}  // namespace pelora::room
