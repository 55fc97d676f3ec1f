#include "src/app/views/DollMain/Room/RoomFairRules.h"

#include <cmath>
#include <cstdint>

namespace pelora::room {

using nlohmann::json;

namespace {

// A count as the server writes it: a whole number of 0 or more. Texts are not taken, as
// the server's replies carry bare numbers.
std::optional<int64_t> countOf(const json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const uint64_t value = it->get<uint64_t>();
        return value > static_cast<uint64_t>(INT32_MAX) ? std::nullopt
                                                        : std::optional<int64_t>(value);
    }
    if (it->is_number_integer()) {
        const int64_t value = it->get<int64_t>();
        return value < 0 || value > INT32_MAX ? std::nullopt : std::optional<int64_t>(value);
    }
    return std::nullopt;
}

}  // namespace

FairShow fairShowOf(const json& reply) {
    FairShow show;
    if (!reply.is_object())
        return show;
    if (auto gauge = reply.find("winGauge"); gauge != reply.end()) {
        const auto losses = countOf(*gauge, "losses");
        const auto guaranteeAt = countOf(*gauge, "guaranteeAt");
        if (losses && guaranteeAt && *guaranteeAt > 0) {
            show.gaugeVisible = true;
            const int64_t left = *guaranteeAt - *losses;
            // At or past the guarantee (a lowered guarantee can leave the player past it)
            // the very next round wins: there is nothing left to count down.
            if (left <= 0) {
                show.gaugeText = kGuaranteedNext;
                show.gaugeFill = 1;
            } else {
                show.gaugeText = "再抓 " + std::to_string(left) + " 次必中";
                show.gaugeFill = static_cast<float>(*losses) / static_cast<float>(*guaranteeAt);
            }
        }
    }
    const auto wins = countOf(reply, "todayWins");
    const auto rounds = countOf(reply, "todayRounds");
    if (wins && rounds) {
        show.todayVisible = true;
        show.todayText = "今日抓中 " + std::to_string(*wins) + "/" + std::to_string(*rounds);
    }
    return show;
}

LagBadge lagBadgeOf(long long ms) {
    LagBadge badge;
    if (ms < 0)
        ms = 0;
    if (ms < 100) {
        badge.level = LagLevel::good;
        badge.picture = "DollRoom/lag_good.png";
    } else if (ms < 250) {
        badge.level = LagLevel::fair;
        badge.picture = "DollRoom/lag_fair.png";
    } else {
        badge.level = LagLevel::poor;
        badge.picture = "DollRoom/lag_poor.png";
    }
    // Beyond ten seconds the server has given up anyway; the badge stays narrow.
    badge.text = ms > 9999 ? std::string(">9999ms") : std::to_string(ms) + "ms";
    return badge;
}

void LagMeter::record(double seconds) {
    const double ms = std::isfinite(seconds) && seconds > 0 ? std::round(seconds * 1000.0) : 0.0;
    recent_.push_back(ms > 1e9 ? 1000000000LL : static_cast<long long>(ms));
    while (recent_.size() > kWindow)
        recent_.pop_front();
}

std::optional<long long> LagMeter::lastMs() const {
    if (recent_.empty())
        return std::nullopt;
    return recent_.back();
}

std::optional<long long> LagMeter::shownMs() const {
    if (recent_.empty())
        return std::nullopt;
    long long sum = 0;
    for (long long ms : recent_)
        sum += ms;
    const auto count = static_cast<long long>(recent_.size());
    return (sum + count / 2) / count;
}

}  // namespace pelora::room
