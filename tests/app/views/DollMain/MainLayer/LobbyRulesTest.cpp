/*
 * Pins down the arithmetic and the choices behind the lobby's doll cards: their size, their places
 * in two columns, their order, their texts, and the machine and state picked for each. Banner
 * filtering, tab parsing and the balance conversion are covered too. All of it works on plain
 * values, and the functions that draw at random take their generator as an argument, so fixed
 * seeds make every run repeat the same draws. Many cases feed missing or malformed fields, which
 * must lead to a default and not to an exception.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/app/views/DollMain/MainLayer/LobbyRules.h"

namespace pelora::lobby {
namespace {

using nlohmann::json;

TEST(LobbyRules, CardGeometryFollowsThePictureShape) {
    struct Case {
        json imgDetail;
        float cardHeight;
    };
    // The picture is scaled to a width of 178.5, and the card grows by whatever its height then
    // has beyond 166. For "357x664" the height is 664 * 178.5 / 357 = 332, which is 166 extra and
    // makes the card 371. For "360x240" it is 119, so the extra is -47 and the card shrinks to
    // 158. Sizes that cannot be used give the standard 205.
    const std::vector<Case> cases{
        {nullptr, 205},
        {"0x0", 205},
        {"abcxdef", 205},
        {"357", 205},
        {"357x", 205},
        {"x664", 205},
        {"-357x664", 205},
        {357, 205},
        {"357x664", 371},
        {"178.5x166", 205},
        {"360x240", 205 + (240 * 178.5f / 360 - 166)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imgDetail.dump());
        json item = {{"name", "熊"}};
        // Null stands for a record with no imgDetail key at all.
        if (!c.imgDetail.is_null())
            item["imgDetail"] = c.imgDetail;
        const CardGeometry g = cardGeometry(item);
        EXPECT_FLOAT_EQ(g.card.width, 180);
        EXPECT_NEAR(g.card.height, c.cardHeight, 1e-3);
        EXPECT_NEAR(g.picturePanel.height, 166 + g.extra, 1e-3);
        // The background takes three times the extra height, while the picture panel and both tag
        // positions take it once. With 166 extra it is 610 + 498 = 1108 high.
        EXPECT_NEAR(g.background.height, 610 + 3 * g.extra, 1e-3);
        EXPECT_FLOAT_EQ(g.picturePanel.width, 178.5f);
        EXPECT_NEAR(g.tagImageY, 168 + g.extra, 1e-3);
        EXPECT_NEAR(g.tagTextY, 171.5f + g.extra, 1e-3);
    }
}

TEST(LobbyRules, CardsFillTheShorterColumnLeftOnATie) {
    // Equal heights alternate; a tall card on the left sends the next ones right until the
    // right column is as tall.
    const PagePlacement equal = placeCards({205, 205, 205}, 1);
    ASSERT_EQ(equal.positions.size(), 3u);
    EXPECT_EQ(equal.positions[0], (Vec2{0, -3 - 205}));
    EXPECT_EQ(equal.positions[1], (Vec2{183, -3 - 205}));
    EXPECT_EQ(equal.positions[2], (Vec2{0, -211 - 205}));
    EXPECT_FLOAT_EQ(equal.pageHeight, 3 + 2 * 208 + 254);

    // Page numbers start at 1, so page 2 is shifted by 375. The left column reaches 377 after its
    // first card, while the right one goes from 3 to 211, 314 and 522. It is the shorter one each
    // time, so it takes all three remaining cards.
    const PagePlacement tall = placeCards({371, 205, 100, 205}, 2);
    EXPECT_EQ(tall.positions[0], (Vec2{375, -3 - 371}));
    EXPECT_EQ(tall.positions[1], (Vec2{375 + 183, -3 - 205}));
    EXPECT_EQ(tall.positions[2], (Vec2{375 + 183, -211 - 100}));
    EXPECT_EQ(tall.positions[3], (Vec2{375 + 183, -314 - 205}));
    EXPECT_FLOAT_EQ(tall.pageHeight, 522 + 254);

    EXPECT_FLOAT_EQ(placeCards({}, 3).pageHeight, 3 + 254);
}

TEST(LobbyRules, AShortPageGetsTheStandardContent) {
    // A page lower than the 603 view gets a content height of 600, not 603.
    const PageView shortPage = pageView(500, 603, 0);
    EXPECT_EQ(shortPage.content, (Size{375, 600}));
    EXPECT_FLOAT_EQ(shortPage.panelY, 600);
    const PageView longPage = pageView(1200, 603, 0);
    EXPECT_EQ(longPage.content, (Size{375, 1200}));
    EXPECT_FLOAT_EQ(longPage.panelY, 1200);
    // A page exactly as high as the view counts as long: it keeps its 603 and the third argument
    // adds 20. Treated as short it would come to 620.
    EXPECT_EQ(pageView(603, 603, 20).content, (Size{375, 623}));
}

// The weight is a JSON value because records may carry it as a number or as text. Without machines
// the key is left out altogether, which is a different input from an empty list.
json item(const std::string& name, json weight, std::vector<std::string> statuses,
          bool withMachines = true) {
    json machines = json::array();
    for (const auto& status : statuses)
        machines.push_back({{"machineId", name + status}, {"machineStatus", status}});
    json record = {{"name", name}, {"weight", weight}};
    if (withMachines)
        record["doMachineModels"] = machines;
    return record;
}

TEST(LobbyRules, FreeMachinesFirstThenBusyThenNoneEachByWeight) {
    // One free machine is enough to put a doll in the first group, as "free-light" shows with a
    // busy one beside it. Text weights compare as numbers, and "abc" ranks below 5. The weight
    // never lifts a doll out of its group: 99 without machines still comes after a busy 1.
    std::vector<json> items{
        item("none-heavy", 99, {}, false),          item("busy-light", 1, {"BUSY"}),
        item("free-light", "5", {"BUSY", "FREE"}),  item("none-empty", 50, {}),
        item("busy-heavy", "40", {"BUSY", "BUSY"}), item("free-heavy", 30, {"FREE"}),
        item("free-text", "abc", {"FREE"}),
    };
    sortDollItems(items);
    std::vector<std::string> order;
    for (const json& i : items)
        order.push_back(i["name"]);
    EXPECT_EQ(order,
              (std::vector<std::string>{"free-heavy", "free-light", "free-text", "busy-heavy",
                                        "busy-light", "none-heavy", "none-empty"}));
}

TEST(LobbyRules, GroupTabsAndNumbers) {
    // A record without a bizType belongs to group 1, whereas one that cannot be read gives 0.
    EXPECT_EQ(groupOf(json{{"name", "a"}}), 1);
    EXPECT_EQ(groupOf(json{{"bizType", 3}}), 3);
    EXPECT_EQ(groupOf(json{{"bizType", "2"}}), 2);
    // Beyond an int a bizType names no group, like text that is no number.
    EXPECT_EQ(groupOf(json{{"bizType", 1e20}}), 0);
    EXPECT_EQ(groupOf(json{{"bizType", "-1e300"}}), 0);

    // The bare 7 is not a tab record and is skipped without losing the one after it. A tab with no
    // dai field has no badge.
    const std::vector<TabRecord> tabs = parseTabs(
        R"([{"name":"人气","biz_type":1,"dai":1},{"name":"新品","biz_type":2,"dai":0},7,
            {"name":"精品","biz_type":3}])");
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].name, "人气");
    EXPECT_TRUE(tabs[0].badge);
    EXPECT_FALSE(tabs[1].badge);
    EXPECT_EQ(tabs[2].bizType, 3);
    EXPECT_FALSE(tabs[2].badge);
    for (const char* bad : {"", "{}", "not json", "[[[["})
        EXPECT_TRUE(parseTabs(bad).empty()) << bad;
}

TEST(LobbyRules, CostTextShowsThePriceOnlyWhenThereIsOne) {
    struct Case {
        json item;
        const char* cost;
        const char* oldPrice;
    };
    // A price that is missing, null, 0 or "0" counts as no price. Otherwise the price stands in
    // front of the cost, and the same text is returned alone as the old price.
    const Case cases[] = {
        {{{"takeCry", 10}}, "10/次", ""},
        {{{"takeCry", 10}, {"price", 0}}, "10/次", ""},
        {{{"takeCry", 10}, {"price", "0"}}, "10/次", ""},
        {{{"takeCry", 10}, {"price", nullptr}}, "10/次", ""},
        {{{"takeCry", 10}, {"price", 20}}, "20 10/次", "20"},
        {{{"takeCry", "12"}, {"price", 9.9}}, "9.9 12/次", "9.9"},
        {{{"takeCry", 15}, {"price", "20"}}, "20 15/次", "20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.dump());
        EXPECT_EQ(costText(c.item), c.cost);
        EXPECT_EQ(oldPriceText(c.item), c.oldPrice);
        // Comparing the first character with 0 asks whether the expected text is non-empty, so
        // hasPrice must agree with oldPriceText in every case.
        EXPECT_EQ(hasPrice(c.item), *c.oldPrice != 0);
    }
}

TEST(LobbyRules, TheHourSetsTheOddsOfAFreeCard) {
    // The hours sit at the edges of the bands: 2 to 10 gives 0.6, 11 to 18 gives 0.4, and the
    // rest, running over midnight, gives 0.2.
    const std::map<int, double> odds{{0, 0.2},  {1, 0.2},  {2, 0.6},  {10, 0.6},
                                     {11, 0.4}, {18, 0.4}, {19, 0.2}, {23, 0.2}};
    for (const auto& [hour, chance] : odds)
        EXPECT_DOUBLE_EQ(freeChance(hour), chance) << hour;

    std::mt19937_64 random(1);
    int free = 0;
    for (int i = 0; i < 10000; ++i)
        free += drawMachineState(3, random) == "FREE" ? 1 : 0;
    // Over 10000 draws the share varies by about 0.005, so the tolerance of 0.03 is wide enough
    // for chance and still tells 0.6 from 0.4.
    EXPECT_NEAR(free / 10000.0, 0.6, 0.03);
}

TEST(LobbyRules, AMachineOfTheDrawnStateIsPreferred) {
    std::mt19937_64 random(42);
    const json mixed = json::array(
        {{{"machineStatus", "BUSY"}}, {{"machineStatus", "FREE"}}, {{"machineStatus", "BUSY"}}});
    // The only free machine is at index 1. Repeating the pick makes it very unlikely that a choice
    // ignoring the state would pass by luck.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(pickMachine(mixed, "FREE", random), 1u);

    // Neither machine has the drawn state: both are taken, about half each.
    const json neither = json::array({{{"machineStatus", "BUSY"}}, {{"machineStatus", "BUSY"}}});
    int first = 0;
    for (int i = 0; i < 2000; ++i)
        first += pickMachine(neither, "FREE", random) == 0u ? 1 : 0;
    EXPECT_NEAR(first / 2000.0, 0.5, 0.05);

    // A lone machine is taken even in the wrong state. Only a list that is empty or null gives no
    // pick.
    EXPECT_EQ(pickMachine(json::array({{{"machineStatus", "BUSY"}}}), "FREE", random), 0u);
    EXPECT_EQ(pickMachine(json::array(), "FREE", random), std::nullopt);
    EXPECT_EQ(pickMachine(nullptr, "FREE", random), std::nullopt);
}

TEST(LobbyRules, NewerBuildsSeeOnlyDiscountsAndCoinOffersWithTheirOwnPlaces) {
    // Positions count from 1 in the list as received. The "junk" entry is not shown but still uses
    // up place 3, so the banner after it stays at 4. With the flag set, only touch types 0 and 1
    // remain, at their old places 2 and 5.
    const json banners = json::array(
        {{{"touchType", 2}}, {{"touchType", 0}}, "junk", {{"touchType", 3}}, {{"touchType", 1}}});
    std::vector<int> all, newer;
    for (const ShownBanner& b : shownBanners(banners, false))
        all.push_back(b.position);
    for (const ShownBanner& b : shownBanners(banners, true))
        newer.push_back(b.position);
    EXPECT_EQ(all, (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(newer, (std::vector<int>{2, 5}));
    EXPECT_TRUE(shownBanners(json::object(), false).empty());
}

TEST(LobbyRules, TheBalanceReachesTheRoomAsANumber) {
    EXPECT_DOUBLE_EQ(crystalNumber("120"), 120);
    EXPECT_DOUBLE_EQ(crystalNumber(""), 0);
    // The whole text has to be a number; the leading 12 is not used by itself.
    EXPECT_DOUBLE_EQ(crystalNumber("12a"), 0);
}

}  // namespace
}  // namespace pelora::lobby
