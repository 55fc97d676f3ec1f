/*
 * Checks the plain functions behind the spending limit page: reading a typed amount, reading the
 * server's state, and wording the limit, the waiting change and the toast. They work on strings
 * and a LimitState alone, so no app is set up.
 */
#include "src/app/views/DollSetting/SpendLimit/SpendLimitRules.h"

#include <gtest/gtest.h>

namespace pelora::spendlimit {
namespace {

TEST(SpendLimitRules, TypedAmountsAreWholeNumbersFromOneToAHundredMillion) {
    struct Case {
        const char* typed;
        std::optional<int64_t> limit;
    };
    // Spaces around the number and leading zeros are accepted, but spaces inside it, signs,
    // fractions and full-width digits are not. 999999999999 fits in an int64_t, so it is the upper
    // limit that refuses it, not an overflow.
    const Case cases[] = {
        {"100", 100},
        {" 250 ", 250},
        {"1", 1},
        {"100000000", kMaxLimit},
        {"0100", 100},
        {"abc", std::nullopt},
        {"0", std::nullopt},
        {"100000001", std::nullopt},
        {"999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"12.5", std::nullopt},
        {"+5", std::nullopt},
        {"1 000", std::nullopt},
        {"", std::nullopt},
        {"１００", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readTypedLimit(c.typed), c.limit) << '"' << c.typed << '"';
}

TEST(SpendLimitRules, ReadsTheStateAndRefusesAGarbledOne) {
    auto state = readLimitState(
        R"({"success":true,"dailyLimit":100,"pendingLimit":-1,"pendingAt":"2027-03-02 10:15:30","spentToday":15})");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->dailyLimit, 100);
    EXPECT_EQ(state->pendingLimit, -1);
    EXPECT_EQ(state->spentToday, 15);
    EXPECT_EQ(pendingText(*state), "改为不限，24小时后生效\n2027-03-02 10:15 起");

    state =
        readLimitState(R"({"dailyLimit":-1,"pendingLimit":null,"pendingAt":null,"spentToday":0})");
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->pendingLimit);
    EXPECT_EQ(pendingText(*state), "");
    EXPECT_EQ(limitText(state->dailyLimit), "不限");
    EXPECT_EQ(limitText(300), "300 游戏币");
    EXPECT_EQ(spentText(45), "今日已花费 45 游戏币");

    // In turn: a limit that is a string, a missing limit, a missing amount spent, an array in
    // place of the object, and text that is not JSON.
    for (const char* bad : {R"({"dailyLimit":"100","spentToday":0})", R"({"spentToday":0})",
                            R"({"dailyLimit":100})", "[]", "not json"})
        EXPECT_FALSE(readLimitState(bad)) << bad;
}

TEST(SpendLimitRules, TheToastSaysWhetherTheChangeHoldsNowOrInADay) {
    LimitState lowered{100, std::nullopt, "", 0};
    EXPECT_EQ(outcomeToast(lowered, 100), "每日限额已改为100 游戏币，立即生效");
    LimitState waiting{100, 1000, "2027-03-02 10:15:30", 0};
    EXPECT_EQ(outcomeToast(waiting, 1000), "每日限额将改为1000 游戏币，24小时后生效");
    LimitState removing{100, kNoLimit, "2027-03-02 10:15:30", 0};
    EXPECT_EQ(outcomeToast(removing, kNoLimit), "每日限额将改为不限，24小时后生效");
    // 300 was asked for, but 100 is in force and nothing waits, so neither wording would be true.
    EXPECT_EQ(outcomeToast(lowered, 300), "") << "a reply that shows neither says nothing";
}

}  // namespace
}  // namespace pelora::spendlimit
