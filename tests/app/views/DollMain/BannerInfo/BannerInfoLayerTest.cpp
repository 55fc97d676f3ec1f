/*
 * Opens the banner details from a JSON record and checks the texts, analytics events, sounds and
 * notifications that follow. A small app class prepares the data and an empty scene, adds the
 * layer and draws a frame, so the tests can read widgets and tap at once. The recorded events and
 * sounds add up over an app's life, so the table of banner kinds uses a new app for each row. The
 * tests hold the layer by shared pointer, which lets them see that it has left its parent after
 * closing.
 */
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/scene/Scene.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollMain/BannerInfo/BannerInfoLayer.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/views/DollMain/SignInApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// Splits at line ends. An empty text gives no lines, and a line end at the very end adds no empty
// one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Kept apart from the gtest fixture so that a test can make further apps of its own.
class BannerApp : public SignInApp {
  public:
    std::shared_ptr<BannerInfoLayer> open(const json& record) {
        // The data manager is set before the layer is created with this context.
        context.setMainDataManager(MainDataManager::load(files));
        host = Scene::create();
        app.director().replaceScene(host);
        auto layer = BannerInfoLayer::create(context, record);
        host->addChild(layer);
        app.frame();
        return layer;
    }
    // The widget must exist and be a Text, as the result of the search is used directly.
    std::string text(const std::shared_ptr<BannerInfoLayer>& layer, const char* name) {
        return seekWidgetByName<Text>(layer, name)->string();
    }
    // The ids of all events so far, in the order they were sent.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const std::string& e : native.analyticsEvents())
            out.push_back(json::parse(e)["eventId"]);
        return out;
    }
};

class BannerInfoLayerTest : public ::testing::Test, public BannerApp {};

TEST_F(BannerInfoLayerTest, EachKindHasItsRulesButtonEventsAndDestination) {
    struct Case {
        // Held as JSON because the type matters: the number 1 gives the charge banner, while the
        // string "1" gets the same button as the unknown kind 9.
        json touchType;
        size_t ruleLines;  // 0: the record's own intro stays
        std::string button;
        std::vector<std::string> openEvents;
        // Everything recorded up to and after the press, so it repeats openEvents: for kind 2 the
        // list grows from one event to two.
        std::vector<std::string> pressEvents;
        // Empty when none of the three observed notifications is expected.
        std::optional<std::string> posted;
    };
    const std::vector<Case> cases{
        {2, 6, "去兑换", {"ClickBanner03"}, {"ClickBanner03", "DoBanner03"}, "OPEN_PROM_CODE"},
        {1, 5, "去充值", {"ClickBanner01"}, {"ClickBanner01", "DoBanner01"}, "PAY_FOR_CHARGE"},
        {0, 6, "抓娃娃", {"ClickBanner02"}, {"ClickBanner02", "DoBanner02"}, std::nullopt},
        {3, 0, "去买单", {}, {}, "PAY_FOR_ANOTHER"},
        {9, 0, "去看看", {}, {}, std::nullopt},
        {"1", 0, "去看看", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.touchType.dump());
        // A new app per row, or the events and sounds of earlier rows would be counted again.
        BannerApp fresh;
        std::vector<std::string> posts;
        for (const char* name : {"OPEN_PROM_CODE", "PAY_FOR_CHARGE", "PAY_FOR_ANOTHER"}) {
            fresh.context.notifications().addObserver(
                name, [&posts, name](const NotificationParam&) { posts.push_back(name); });
        }
        auto layer = fresh.open({{"image", "banner.png"},
                                 {"name", "首充特惠"},
                                 {"intro", "加送金币"},
                                 {"touchType", c.touchType}});
        EXPECT_EQ(fresh.text(layer, "Text_title"), "首充特惠");
        const std::string content = fresh.text(layer, "Text_content");
        if (c.ruleLines == 0) {
            EXPECT_EQ(content, "加送金币");
        } else {
            const auto rules = lines(content);
            EXPECT_EQ(rules.size(), c.ruleLines);
            for (const auto& line : rules)
                EXPECT_TRUE(line.starts_with("·")) << line;
        }
        EXPECT_EQ(seekWidgetByName<Button>(layer, "Share_btn")->titleText(), c.button);
        EXPECT_EQ(fresh.events(), c.openEvents);
        // An assert, because back() on an empty list is undefined.
        ASSERT_FALSE(fresh.native.downloads().empty());
        EXPECT_EQ(fresh.native.downloads().back().name, "banner.png");

        fresh.app.tap("Share_btn");
        EXPECT_EQ(fresh.events(), c.pressEvents);
        EXPECT_EQ(posts,
                  c.posted ? std::vector<std::string>{*c.posted} : std::vector<std::string>{});
        // The single sound belongs to the press; opening the details plays none.
        EXPECT_EQ(fresh.native.effects().size(), 1u);
        // Just long enough for the closing to finish.
        fresh.app.advance(0.31);
        EXPECT_FALSE(layer->parent()) << "the details close after their button";
    }
}

TEST_F(BannerInfoLayerTest, TheBackButtonClosesOnceWhenTheTouchEndsOnIt) {
    auto layer = open({{"name", "x"}, {"touchType", 0}});
    Node& back = app.require("backBtn");
    // The middle of the button in its own coordinates, turned into the world coordinates that
    // touches use.
    const Vec2 centre =
        back.convertToWorldSpace({back.contentSize().width / 2, back.contentSize().height / 2});
    app.touchBegan(centre);
    EXPECT_TRUE(native.effects().empty());
    app.touchEnded(centre);
    EXPECT_EQ(native.effects().size(), 1u);
    // The sound count below is two, so this tap is still heard while the layer slides away.
    app.tap("backBtn");  // during the slide: no second closing
    app.advance(0.31);
    EXPECT_FALSE(layer->parent());
    EXPECT_EQ(native.effects().size(), 2u);
}

TEST_F(BannerInfoLayerTest, ARecordWithoutMembersShowsEmptyTexts) {
    // An array has no named members, so every lookup in the record comes up empty.
    auto layer = open(json::array());
    EXPECT_EQ(text(layer, "Text_title"), "");
    EXPECT_EQ(text(layer, "Text_content"), "");
}

}  // namespace
}  // namespace pelora::test
