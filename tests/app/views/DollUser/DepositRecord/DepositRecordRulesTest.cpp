/*
 * Checks the rules that turn the server's coin records into display text, without any screen. One
 * group covers a single record: its label, amount and date. The other covers whole replies: the
 * list, whether more pages follow, and the text of a refusal. Malformed input is part of the
 * contract throughout: it has to yield a default label, an empty text, an empty list or no value.
 */
#include "src/app/views/DollUser/DepositRecord/DepositRecordRules.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

using nlohmann::json;

// Kinds are matched exactly, including case: "deposit" isn't DEPOSIT and falls back to the game
// cost label, as do "" and REFUND. DIS_CODE and DIS_CODEE differ by one letter and have separate
// labels, so neither may be matched by prefix.
TEST(DepositRecordRules, EveryKindHasItsLabelAndUnknownKindsAreGameCosts) {
    const std::pair<const char*, const char*> cases[] = {
        {"DEPOSIT", "充值游戏币"},
        {"BUY_SALE", "一元福利"},
        {"CHANGE", "娃娃兑换游戏币"},
        {"GAME", "抓娃娃扣除游戏币"},
        {"DIS_CODE", "使用邀请码获得游戏币"},
        {"DIS_CODEE", "邀请好友成功获得游戏币"},
        {"PROM_CODE", "输入福利码获得游戏币"},
        {"PAY_OTHER", "TA为我代付"},
        {"REFUND", "抓娃娃扣除游戏币"},
        {"deposit", "抓娃娃扣除游戏币"},
        {"", "抓娃娃扣除游戏币"},
    };
    for (const auto& [type, label] : cases)
        EXPECT_EQ(depositLabel(type), label) << type;
    // A kind that isn't text, or a record that isn't an object, takes the same fallback as an
    // unknown kind.
    EXPECT_EQ(depositRow({{"eventType", 3}}).label, "抓娃娃扣除游戏币");
    EXPECT_EQ(depositRow(json::array()).label, "抓娃娃扣除游戏币");
}

// A game's cost takes coins, an appeal's refund gives them back: the sign tells them apart.
TEST(DepositRecordRules, AGameEntryThatGivesCoinsBackReadsAsARefund) {
    // Only an amount above zero makes a refund, whether it comes as a number or as text: 20, "20"
    // and "+20" do, while 0, "00" and a missing amount stay a cost. SOMETHING with 60 shows that
    // the sign counts for GAME itself and not for kinds that merely fall back to its label.
    const std::pair<json, const char*> cases[] = {
        {{{"eventType", "GAME"}, {"awardValue", -20}}, "抓娃娃扣除游戏币"},
        {{{"eventType", "GAME"}, {"awardValue", 20}}, "抓娃娃退还游戏币"},
        {{{"eventType", "GAME"}, {"awardValue", "20"}}, "抓娃娃退还游戏币"},
        {{{"eventType", "GAME"}, {"awardValue", "+20"}}, "抓娃娃退还游戏币"},
        {{{"eventType", "GAME"}, {"awardValue", "-20"}}, "抓娃娃扣除游戏币"},
        {{{"eventType", "GAME"}, {"awardValue", 0}}, "抓娃娃扣除游戏币"},
        {{{"eventType", "GAME"}, {"awardValue", "00"}}, "抓娃娃扣除游戏币"},
        {{{"eventType", "GAME"}}, "抓娃娃扣除游戏币"},
        // Every other kind keeps its label whatever the sign.
        {{{"eventType", "DEPOSIT"}, {"awardValue", 60}}, "充值游戏币"},
        {{{"eventType", "CHANGE"}, {"awardValue", -5}}, "娃娃兑换游戏币"},
        {{{"eventType", "SOMETHING"}, {"awardValue", 60}}, "抓娃娃扣除游戏币"},
    };
    for (const auto& [record, label] : cases)
        EXPECT_EQ(depositRow(record).label, label) << record.dump();
}

// Nothing is reformatted: the number 1706601600000 becomes its digits and not a calendar date, and
// "+5" keeps its sign. A null amount or a missing date becomes an empty text.
TEST(DepositRecordRules, AmountsAndDatesAreShownAsSent) {
    struct Case {
        json record;
        const char* amount;
        const char* date;
    };
    const Case cases[] = {
        {{{"awardValue", 100}, {"gmtCreate", "2024-01-30 10:00:00"}}, "100", "2024-01-30 10:00:00"},
        {{{"awardValue", -20}, {"gmtCreate", "30/01 10:00"}}, "-20", "30/01 10:00"},
        {{{"awardValue", "+5"}, {"gmtCreate", 1706601600000}}, "+5", "1706601600000"},
        {{{"awardValue", 0.5}}, "0.5", ""},
        {{{"awardValue", nullptr}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.dump());
        const DepositRow row = depositRow(c.record);
        EXPECT_EQ(row.amount, c.amount);
        EXPECT_EQ(row.date, c.date);
    }
}

TEST(DepositRecordRules, PageRepliesGiveTheirListAndWhetherMoreFollow) {
    struct Case {
        const char* reply;
        // Three outcomes: true, false, and no value when the field is missing or isn't a boolean.
        // "T" therefore reads as no value and not as true.
        std::optional<bool> next;
        size_t count;
    };
    const Case cases[] = {
        {R"({"success":true,"hasNextPage":true,"scoreDetails":[{},{}]})", true, 2},
        {R"({"success":true,"hasNextPage":false,"scoreDetails":[]})", false, 0},
        {R"({"success":true,"hasNextPage":"T","scoreDetails":{}})", std::nullopt, 0},
        {R"({"success":true})", std::nullopt, 0},
        {"not json", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const RecordsPageReply page = readRecordsPage(c.reply, "scoreDetails");
        EXPECT_EQ(page.hasNextPage, c.next);
        // An empty object and null also have size 0, so the count alone would not notice a list of
        // the wrong type. The {} reply has to come back as an empty array.
        ASSERT_TRUE(page.list.is_array());
        EXPECT_EQ(page.list.size(), c.count);
    }
    EXPECT_EQ(refusalText(R"({"success":false,"resultView":"请先登录"})"), "请先登录");
    // An empty message counts as no message, so the caller gets no value instead of a blank text;
    // a reply that isn't JSON gives the same.
    EXPECT_EQ(refusalText(R"({"success":false,"resultView":""})"), std::nullopt);
    EXPECT_EQ(refusalText("network error"), std::nullopt);
}

}  // namespace
}  // namespace pelora
