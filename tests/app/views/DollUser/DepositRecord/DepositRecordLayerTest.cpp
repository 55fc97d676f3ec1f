/*
 * Drives the coin history screen against canned replies to queryScoreDetail.json. Opening the
 * screen sends the request for page 1, each test answers it with a page built here, and the rows
 * are then read back from the loader's item list. The tests cover filled, empty and refused pages,
 * and a reply that arrives after the screen has closed. Requests and toasts add up within a test,
 * so the expected counts include the earlier steps.
 */
#include "src/app/views/DollUser/DepositRecord/DepositRecordLayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/ScrollManager.h"
#include "tests/app/views/DollUser/UserGroupApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// Builds a successful reply. Wrapping the vector in json() keeps the list an array even when it is
// empty, so page({}, false) carries "scoreDetails":[] and not null.
std::string page(const std::vector<json>& details, bool hasNext) {
    return json{{"success", true}, {"hasNextPage", hasNext}, {"scoreDetails", json(details)}}
        .dump();
}

class DepositRecordLayerTest : public ::testing::Test, protected UserGroupApp {
  protected:
    // The frame after adding the screen comes before the tests look for the first request, so they
    // can answer it as soon as this returns.
    std::shared_ptr<DepositRecordLayer> open() {
        auto screen = DepositRecordLayer::create(context);
        app.scene().addChild(screen);
        app.frame();
        return screen;
    }
    // Looks the texts up inside each entry's own panel. The layout itself also holds nodes with
    // these names, so a search from the screen could find one that isn't a listed row.
    std::vector<std::vector<std::string>> shownRows(DepositRecordLayer& screen) {
        std::vector<std::vector<std::string>> out;
        for (const ItemEntry& entry : screen.loader()->itemList()) {
            Node& row = *entry.itemPanel;
            out.push_back({seekWidgetByName<Text>(row, "cry_count")->string(),
                           seekWidgetByName<Text>(row, "Deposit_time")->string(),
                           seekWidgetByName<Text>(row, "Deposit_name")->string()});
        }
        return out;
    }
    // The result is dereferenced unchecked, so the name must exist in the layout; the layout test
    // below covers it.
    Node& emptyPicture(DepositRecordLayer& screen) {
        return *WidgetLookup::findNode(screen, "Image_none");
    }
};

TEST_F(DepositRecordLayerTest, LayoutHoldsEveryNameTheScreenLooksUp) {
    WidgetPtr root = context.loadLayout("DepositRecordLayer");
    for (const char* name : {"basePanel", "backBtn", "recordLV", "Panel_temp", "Image_none",
                             "cry_count", "Deposit_time", "Deposit_name"})
        EXPECT_NE(WidgetLookup::findNode(*root, name), nullptr) << name;
}

TEST_F(DepositRecordLayerTest, RowsShowTheServersValuesWithTheirKindsLabel) {
    auto screen = open();
    const auto bodies = requestBodies("queryScoreDetail.json");
    ASSERT_EQ(bodies.size(), 1u);
    // The body is matched as plain text, so the spacing counts: there is no space after 'count':
    // but there is one after 'pageNum':.
    EXPECT_NE(bodies[0].find("'count':20"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("'pageNum': 1"), std::string::npos) << bodies[0];
    EXPECT_FALSE(emptyPicture(*screen).isVisible());

    reply(
        "queryScoreDetail.json",
        page({{{"awardValue", 100}, {"gmtCreate", "2024-01-30 10:00:00"}, {"eventType", "DEPOSIT"}},
              {{"awardValue", -20}, {"gmtCreate", "2024/01/30"}, {"eventType", "GAME"}},
              {{"awardValue", "+8"}, {"gmtCreate", "昨天"}, {"eventType", "LUCKY_DRAW"}}},
             true));
    // Amounts and dates come through as sent, whether numbers or text, and "昨天" isn't parsed as a
    // date. LUCKY_DRAW is an unknown kind and gets the game cost label even though its amount is
    // "+8".
    EXPECT_EQ(shownRows(*screen),
              (std::vector<std::vector<std::string>>{{"100", "2024-01-30 10:00:00", "充值游戏币"},
                                                     {"-20", "2024/01/30", "抓娃娃扣除游戏币"},
                                                     {"+8", "昨天", "抓娃娃扣除游戏币"}}));
    // The theme colours the date.
    EXPECT_EQ(seekWidgetByName<Text>(*screen->loader()->itemList()[0].itemPanel, "Deposit_time")
                  ->textColor(),
              (Color3B{150, 122, 164}));
    EXPECT_FALSE(emptyPicture(*screen).isVisible());
}

// The picture follows the page that has just arrived and not the number of rows listed. In the
// second case page 1 brings one row and page 2 none, so the picture shows while the row stays.
TEST_F(DepositRecordLayerTest, AnEmptyPageShowsTheEmptyPictureAlsoOverRowsAlreadyListed) {
    struct Case {
        const char* name;
        bool firstPageHasRows;
    };
    for (const Case& c : {Case{"no coin change at all", false}, Case{"a later page", true}}) {
        SCOPED_TRACE(c.name);
        auto screen = open();
        if (c.firstPageHasRows) {
            reply("queryScoreDetail.json",
                  page({{{"awardValue", 5}, {"eventType", "PROM_CODE"}}}, true));
            app.advance(2);
            screen->loader()->queryNextPage();
            app.frame();
            EXPECT_NE(requestBodies("queryScoreDetail.json").back().find("'pageNum': 2"),
                      std::string::npos);
        }
        reply("queryScoreDetail.json", page({}, false));
        EXPECT_TRUE(emptyPicture(*screen).isVisible());
        EXPECT_EQ(shownRows(*screen).size(), c.firstPageHasRows ? 1u : 0u);
        // Each case opens a screen of its own, so the old one is taken out of the scene before the
        // next round.
        screen->removeFromParent();
        app.frame();
    }
}

TEST_F(DepositRecordLayerTest, ARefusedPageShowsTheServersWordsAndCloseLeavesNothingBehind) {
    // The inner block ends the test's own shared pointer to the screen. Without it the weak
    // pointer could not expire and the check after closing would prove nothing.
    std::weak_ptr<DepositRecordLayer> weak;
    {
        auto screen = open();
        weak = screen;
        reply("queryScoreDetail.json",
              R"({"success":false,"resultDesc":"busy","resultView":"系统繁忙"})");
        // A refusal gives two toasts in a fixed order, first resultDesc and then resultView.
        EXPECT_EQ(toasts(), (std::vector<std::string>{"busy", "系统繁忙"}));
        screen->loader()->removeAllItem();
        app.advance(2);
        // Asks for another page just before the back tap, so that the reply further down comes in
        // when the screen is gone.
        screen->loader()->queryNextPage();
    }
    app.tap("backBtn");
    app.advance(0.31);
    app.frame();
    EXPECT_TRUE(weak.expired());
    reply("queryScoreDetail.json", page({{{"awardValue", 5}}}, true));
    // Six more seconds pass to give a time-out the chance to speak up. The count must stay at the
    // two toasts of the refusal.
    app.advance(6);
    EXPECT_EQ(toasts().size(), 2u) << "no time-out toast from a closed screen";
}

TEST_F(DepositRecordLayerTest, TheHistoryLooksLikeTheDesign) {
    auto screen = open();
    std::vector<json> details;
    const char* kinds[] = {"DEPOSIT", "GAME", "DIS_CODE", "PAY_OTHER", "PROM_CODE", "CHANGE"};
    // Even entries get 60 and the 30th, odd ones -10 and the 31st: i = 0 is DEPOSIT, 60,
    // "2024-01-30 10:00:00", and i = 1 is GAME, -10, "2024-01-31 10:00:00".
    for (int i = 0; i < 6; ++i)
        details.push_back({{"awardValue", i % 2 ? -10 : 60},
                           {"gmtCreate", "2024-01-3" + std::to_string(i % 2) + " 10:00:00"},
                           {"eventType", kinds[i]}});
    reply("queryScoreDetail.json", page(details, false));
    app.advance(0.5);
    shot("DepositRecordLayer", "rows.png");
    // The picture is only saved here; the row count is what can fail.
    EXPECT_EQ(shownRows(*screen).size(), 6u);
}

}  // namespace
}  // namespace pelora::test
