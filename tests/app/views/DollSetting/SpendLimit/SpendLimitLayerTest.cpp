/*
 * Drives the daily spending limit page through the running app, from a tap on its entry in the
 * settings to the labels, marks, toasts and card size the player sees. Opening the page sends a
 * query, the test plays the server with a canned reply, and a choice sends a change whose reply is
 * again what the page shows. A test stores what openPage returns in page before it calls text or
 * marked, since both look inside that page. The requests sent are compared as recorded text, so a
 * change that must not go out is seen as a missing body.
 */
#include "src/app/views/DollSetting/SpendLimit/SpendLimitLayer.h"

#include <gtest/gtest.h>

#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "tests/app/views/DollSetting/SettingApp.h"

namespace pelora::test {
namespace {

constexpr const char* kNoLimitReply =
    R"({"success":true,"dailyLimit":-1,"pendingLimit":null,"pendingAt":null,"spentToday":0})";

// Builds a reply in the server's shape. The waiting limit is given as JSON text, so "-1" becomes
// the number -1 and a null pointer becomes JSON null, while the time stays a string.
std::string limitReply(int64_t limit, const char* pending, const char* at, int64_t spent) {
    return nlohmann::json{{"success", true},
                          {"dailyLimit", limit},
                          {"pendingLimit", pending ? nlohmann::json::parse(pending) : nullptr},
                          {"pendingAt", at ? nlohmann::json(at) : nullptr},
                          {"spentToday", spent}}
        .dump();
}

class SpendLimitLayerTest : public ::testing::Test, protected SettingApp {
  protected:
    // The installed version starts below the stored one, 50 against 100; the first test also moves
    // it above, to 101.
    SpendLimitLayerTest() {
        setClientVersion(50);
        preferences->setString("NEW_BUILD_VERSION", "100");
    }

    // The settings, then the limit page from its entry, slid in.
    std::shared_ptr<SpendLimitLayer> openPage() {
        // Kept in the fixture because tests later read the title from the settings or close them.
        settings = openSettings();
        if (!settings)
            return nullptr;
        app.tap("spendLimitPanel");
        app.advance(0.25);
        // Null when another kind of page is open, which the callers' ASSERT_TRUE then reports.
        return std::dynamic_pointer_cast<SpendLimitLayer>(settings->subPage());
    }
    std::string text(const char* name) { return seekWidgetByName<Text>(*page, name)->string(); }
    // Options share the name onMark for their marks, so the option is found first and the mark
    // looked up inside it.
    bool marked(const char* option) {
        return seekWidgetByName<Widget>(seekWidgetByName<Widget>(*page, option), "onMark")
            ->isVisible();
    }
    // Taps a choice and waits out the click.
    void choose(const char* option) {
        app.tap(option);
        app.frame();
    }

    std::shared_ptr<SettingLayer> settings;
    std::shared_ptr<SpendLimitLayer> page;
};

TEST_F(SpendLimitLayerTest, TheEntryIsOnEveryBuildAndOpensThePageUnderItsTitle) {
    for (const char* installed : {"50", "101"}) {
        SCOPED_TRACE(installed);
        setClientVersion(installed);
        auto menu = SettingLayer::create(context);
        EXPECT_TRUE(WidgetLookup::findNode(*menu, "spendLimitPanel")->isVisible());
        EXPECT_EQ(seekWidgetByName<Text>(*menu, "spendLimitText")->string(), "消费限额");
    }
    setClientVersion(101);
    page = openPage();
    ASSERT_TRUE(page) << "a newer build opens the page too";
    EXPECT_EQ(seekWidgetByName<Text>(*settings, "titleText")->string(), "消费限额");
    EXPECT_EQ(requestBodies("querySpendLimit.json"),
              (std::vector<std::string>{"requestData={'userToken':'***'}"}));
    EXPECT_EQ(text("limitText"), "…") << "nothing is claimed before the server answers";

    // 300 is in force and -1, no limit, is waiting. The mark follows the limit in force, so
    // option300 is marked and noneOption is not, and the time is shown without its seconds.
    reply("querySpendLimit.json", limitReply(300, "-1", "2027-03-02 10:15:30", 45));
    EXPECT_EQ(text("limitText"), "300 游戏币");
    EXPECT_EQ(text("spentText"), "今日已花费 45 游戏币");
    EXPECT_EQ(text("pendingText"), "改为不限，24小时后生效\n2027-03-02 10:15 起");
    EXPECT_TRUE(marked("option300"));
    EXPECT_FALSE(marked("noneOption"));
    EXPECT_FALSE(marked("customOption"));
}

TEST_F(SpendLimitLayerTest, EachChoiceSendsItsLimitAndTheReplyDecidesWhatShows) {
    page = openPage();
    ASSERT_TRUE(page);
    reply("querySpendLimit.json", limitReply(300, nullptr, nullptr, 0));
    // Without a waiting change the card ends below the amount spent.
    auto card = seekWidgetByName<Widget>(*page, "statusPanel");
    auto below = seekWidgetByName<Widget>(*page, "chooseText");
    auto spent = seekWidgetByName<Text>(*page, "spentText");
    auto note = seekWidgetByName<Text>(*page, "pendingText");
    // The card's position is its lower edge, so the top is position plus height. These measures
    // are taken while no change is waiting and serve as the baseline for the checks below.
    const float cardTop = card->positionY() + card->contentSize().height;
    const float cardHeight = card->contentSize().height;
    const float gapBelow = card->positionY() - below->positionY();
    // The text's position is its middle, so half its height below that is its lower edge, measured
    // from the bottom of the card.
    const float roomBelowSpent = spent->positionY() - spent->textSize().height / 2;

    // Lowering holds at once.
    choose("option100");
    EXPECT_EQ(requestBodies("setSpendLimit.json").back(),
              "requestData={'userToken':'***', 'dailyLimit':100}");
    EXPECT_TRUE(page->isBusy());
    // The first change is still unanswered, so this tap must add no second body.
    choose("option1000");
    EXPECT_EQ(requestBodies("setSpendLimit.json").size(), 1u) << "one change at a time";
    reply("setSpendLimit.json", limitReply(100, nullptr, nullptr, 0));
    EXPECT_EQ(text("limitText"), "100 游戏币");
    EXPECT_EQ(text("pendingText"), "");
    EXPECT_TRUE(marked("option100"));
    EXPECT_EQ(toasts().back(), "每日限额已改为100 游戏币，立即生效");

    // Removing it waits a day, and the limit in force stays shown.
    choose("noneOption");
    EXPECT_EQ(requestBodies("setSpendLimit.json").back(),
              "requestData={'userToken':'***', 'dailyLimit':-1}");
    // The reply still gives 100 as the daily limit and puts -1 in the waiting one, so the label
    // keeps 100 while the note and the toast speak of the change to come.
    reply("setSpendLimit.json", limitReply(100, "-1", "2027-03-02 10:15:30", 0));
    EXPECT_EQ(text("limitText"), "100 游戏币");
    EXPECT_EQ(text("pendingText"), "改为不限，24小时后生效\n2027-03-02 10:15 起");
    EXPECT_EQ(toasts().back(), "每日限额将改为不限，24小时后生效");
    // The note of the waiting change fits in the card, which grows down by it: its top
    // stays, the note has the room the amount spent had, what lies below moves along.
    EXPECT_FLOAT_EQ(card->positionY() + card->contentSize().height, cardTop);
    // The note's position is its top edge, unlike that of the amount spent, so its whole height is
    // taken off.
    EXPECT_FLOAT_EQ(note->positionY() - note->textSize().height, roomBelowSpent);
    EXPECT_FLOAT_EQ(card->positionY() - below->positionY(), gapBelow);
    EXPECT_GT(card->contentSize().height, cardHeight);

    // Raising by a typed amount waits too.
    choose("customOption");
    EXPECT_EQ(nlohmann::json::parse(lastInput())["titleText"], "请输入每日限额（游戏币）");
    // The typed text goes out as a bare number, in the same field the fixed choices use.
    type("5000");
    EXPECT_EQ(requestBodies("setSpendLimit.json").back(),
              "requestData={'userToken':'***', 'dailyLimit':5000}");
    reply("setSpendLimit.json", limitReply(100, "5000", "2027-03-02 10:16:00", 0));
    EXPECT_EQ(toasts().back(), "每日限额将改为5000 游戏币，24小时后生效");
    EXPECT_EQ(text("pendingText"), "改为5000 游戏币，24小时后生效\n2027-03-02 10:16 起");
    app.advance(3.0);  // the toasts have gone
    shot("SpendLimitLayer-pending");

    // Lowering again ends the wait, and the card is as it was.
    choose("option100");
    reply("setSpendLimit.json", limitReply(100, nullptr, nullptr, 0));
    EXPECT_EQ(text("pendingText"), "");
    EXPECT_FLOAT_EQ(card->contentSize().height, cardHeight);
    EXPECT_FLOAT_EQ(card->positionY() + card->contentSize().height, cardTop);
    EXPECT_FLOAT_EQ(card->positionY() - below->positionY(), gapBelow);
}

TEST_F(SpendLimitLayerTest, ATypedAmountOutsideTheRangeIsRefusedAndNothingIsSent) {
    page = openPage();
    ASSERT_TRUE(page);
    reply("querySpendLimit.json", kNoLimitReply);
    // 0 and 100000001 lie one step outside the range at either end, and 12.5 is no whole number.
    // -1 is what noneOption sends, so typing it must not remove the limit.
    for (const char* typed : {"abc", "0", "100000001", "12.5", "-1"}) {
        SCOPED_TRACE(typed);
        choose("customOption");
        type(typed);
        EXPECT_EQ(toasts().back(), "请输入1到100000000之间的整数");
    }
    EXPECT_TRUE(requestBodies("setSpendLimit.json").empty());
    EXPECT_FALSE(page->isBusy());
    // A typed limit in force marks the typed choice.
    choose("customOption");
    type("15");
    reply("setSpendLimit.json", limitReply(15, nullptr, nullptr, 0));
    EXPECT_TRUE(marked("customOption"));
    EXPECT_EQ(text("limitText"), "15 游戏币");
}

TEST_F(SpendLimitLayerTest, ARefusalOrAFailedNetworkLetsThePlayerChooseAgain) {
    page = openPage();
    ASSERT_TRUE(page);
    reply("querySpendLimit.json", limitReply(300, nullptr, nullptr, 20));
    choose("option100");
    // The refusal's own text is toasted and the page stops being busy, so the same choice can be
    // sent a second time.
    reply("setSpendLimit.json", R"({"success":false,"resultDesc":"dailyLimit must be -1"})");
    EXPECT_EQ(toasts().back(), "dailyLimit must be -1");
    EXPECT_EQ(text("limitText"), "300 游戏币") << "the page keeps what the server last said";
    EXPECT_FALSE(page->isBusy());
    choose("option100");
    EXPECT_EQ(requestBodies("setSpendLimit.json").size(), 2u);
}

TEST_F(SpendLimitLayerTest, AReplyAfterThePageHasGoneReachesNobody) {
    page = openPage();
    ASSERT_TRUE(page);
    std::weak_ptr<Node> weak = page;
    // The test's own reference has to go first, or the page would outlive its closing and weak
    // could not expire.
    page.reset();
    settings->closeSettingView();
    app.advance(0.25);
    ASSERT_TRUE(weak.expired());
    // This answers the query sent on opening, which was left waiting on purpose until the page was
    // destroyed.
    reply("querySpendLimit.json", limitReply(100, nullptr, nullptr, 0));
    // The text input's handler went with the page too.
    type("100");
    EXPECT_TRUE(requestBodies("setSpendLimit.json").empty());
}

TEST_F(SpendLimitLayerTest, Shots) {
    // Opened step by step instead of through openPage, because the menu is drawn before the page
    // covers it.
    settings = openSettings();
    shot("SettingLayer-with-limit");
    app.tap("spendLimitPanel");
    app.advance(0.25);
    reply("querySpendLimit.json", limitReply(300, nullptr, nullptr, 45));
    shot("SpendLimitLayer");
}

}  // namespace
}  // namespace pelora::test
