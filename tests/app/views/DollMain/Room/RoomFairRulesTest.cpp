/*
 * Pins down the plain rules behind the room's gauge, day figure and signal badge, with no scene or
 * server. Server replies are built as JSON and passed to fairShowOf, whose text, fill and
 * visibility are compared with tables of cases. Round trips go to lagBadgeOf as milliseconds, or
 * through a LagMeter, which keeps state from one record to the next, so the order of its calls
 * matters.
 */
#include "src/app/views/DollMain/Room/RoomFairRules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelora::room {
namespace {

using nlohmann::json;

// Takes json rather than int, so that a case can put a string, a fraction or null where the server
// should send a whole number.
json gaugeReply(json losses, json guaranteeAt) {
    return {{"success", true},
            {"winGauge", {{"losses", losses}, {"guaranteeAt", guaranteeAt}}},
            {"todayWins", 2},
            {"todayRounds", 9}};
}

TEST(RoomFairRules, TheGaugeCountsDownToTheGuaranteeAndFillsAsRoundsAreLost) {
    struct Case {
        json losses;
        json guaranteeAt;
        bool visible;
        const char* text;
        float fill;
    };
    // The fill is losses divided by guaranteeAt and stops at 1: 1 of 3 gives a third, 7 of 3 still
    // gives 1.0.
    const Case cases[] = {
        {0, 3, true, "再抓 3 次必中", 0.0f},
        {1, 3, true, "再抓 2 次必中", 1.0f / 3},
        {2, 3, true, "再抓 1 次必中", 2.0f / 3},
        // The round after the guarantee's losses wins whatever the claw does.
        {3, 3, true, "下一局必中", 1.0f},
        // A guarantee lowered under the player's losses: still the very next round.
        {7, 3, true, "下一局必中", 1.0f},
        {0, 20, true, "再抓 20 次必中", 0.0f},
        // No guarantee, and replies that do not say enough, show no gauge.
        {0, 0, false, "", 0.0f},
        {5, 0, false, "", 0.0f},
        {-1, 3, false, "", 0.0f},
        {"1", 3, false, "", 0.0f},
        {1.5, 3, false, "", 0.0f},
        {nullptr, 3, false, "", 0.0f},
    };
    for (const Case& c : cases) {
        const FairShow show = fairShowOf(gaugeReply(c.losses, c.guaranteeAt));
        // dump() keeps the quotes, so a failure tells the text "1" from the number 1.
        const std::string label = c.losses.dump() + " of " + c.guaranteeAt.dump();
        EXPECT_EQ(show.gaugeVisible, c.visible) << label;
        EXPECT_EQ(show.gaugeText, c.text) << label;
        EXPECT_FLOAT_EQ(show.gaugeFill, c.fill) << label;
    }
    // A reply without the gauge, with a null one, or null itself must hide the gauge rather than
    // throw.
    EXPECT_FALSE(fairShowOf(json{{"success", true}}).gaugeVisible);
    EXPECT_FALSE(fairShowOf(json{{"winGauge", nullptr}}).gaugeVisible);
    EXPECT_FALSE(fairShowOf(json()).gaugeVisible);
}

TEST(RoomFairRules, TheMachinesDayShowsItsWinsOfItsRoundsOrNothing) {
    const FairShow day = fairShowOf(gaugeReply(0, 0));
    EXPECT_TRUE(day.todayVisible);
    EXPECT_EQ(day.todayText, "今日抓中 2/9");
    // The day shows even for a doll without a guarantee.
    EXPECT_FALSE(day.gaugeVisible);

    EXPECT_EQ(fairShowOf(json{{"todayWins", 0}, {"todayRounds", 0}}).todayText, "今日抓中 0/0");
    for (const json& reply : {json{{"todayWins", 1}}, json{{"todayWins", 1}, {"todayRounds", "4"}},
                              json{{"todayWins", -1}, {"todayRounds", 4}}}) {
        EXPECT_FALSE(fairShowOf(reply).todayVisible) << reply.dump();
        EXPECT_EQ(fairShowOf(reply).todayText, "") << reply.dump();
    }
}

TEST(RoomFairRules, TheBadgeIsGreenUnder100YellowUnder250AndRedFrom250) {
    struct Case {
        long long ms;
        LagLevel level;
        const char* text;
        const char* picture;
    };
    // Both sides of each limit are here: 99 and 100, 249 and 250. The figure is capped separately
    // from the level.
    const Case cases[] = {
        {0, LagLevel::good, "0ms", "DollRoom/lag_good.png"},
        {86, LagLevel::good, "86ms", "DollRoom/lag_good.png"},
        {99, LagLevel::good, "99ms", "DollRoom/lag_good.png"},
        {100, LagLevel::fair, "100ms", "DollRoom/lag_fair.png"},
        {249, LagLevel::fair, "249ms", "DollRoom/lag_fair.png"},
        {250, LagLevel::poor, "250ms", "DollRoom/lag_poor.png"},
        {1800, LagLevel::poor, "1800ms", "DollRoom/lag_poor.png"},
        {123456, LagLevel::poor, ">9999ms", "DollRoom/lag_poor.png"},
    };
    for (const Case& c : cases) {
        const LagBadge badge = lagBadgeOf(c.ms);
        EXPECT_EQ(badge.level, c.level) << c.ms;
        EXPECT_EQ(badge.text, c.text) << c.ms;
        EXPECT_EQ(badge.picture, c.picture) << c.ms;
    }
}

TEST(RoomFairRules, TheMeterShowsTheMeanOfTheLastThreeRoundTrips) {
    LagMeter meter;
    EXPECT_FALSE(meter.shownMs());
    EXPECT_FALSE(meter.lastMs());
    // record() takes seconds and the meter reads in milliseconds. Until three are in, the mean is
    // over what there is: (80 + 100) / 2 = 90.
    meter.record(0.080);
    EXPECT_EQ(meter.shownMs(), 80);
    meter.record(0.100);
    EXPECT_EQ(meter.shownMs(), 90);
    meter.record(0.300);
    EXPECT_EQ(meter.shownMs(), 160);
    EXPECT_EQ(meter.lastMs(), 300);
    // The oldest gives way: (100 + 300 + 20) / 3 = 140.
    meter.record(0.020);
    EXPECT_EQ(meter.shownMs(), 140);
    EXPECT_EQ(meter.lastMs(), 20);
    // A clock that went back counts as no time at all, never as a negative figure.
    meter.record(-1.0);
    EXPECT_EQ(meter.lastMs(), 0);
    // (300 + 20 + 0) / 3 = 106.67, rounded to the nearest rather than cut.
    EXPECT_EQ(meter.shownMs(), 107);
}

}  // namespace
}  // namespace pelora::room
