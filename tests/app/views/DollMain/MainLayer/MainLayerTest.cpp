/*
 * Drives the lobby as a player would, from its creation through the doll list to a visit in a room
 * and back, and checks the widgets, preferences and native calls left behind. LobbyApp prepares a
 * signed-in app with three tabs; open() must come before answerDolls(), because the lobby's
 * creation sends the request which that reply answers. The reply fills the card groups, places the
 * pages and selects the first tab, and only then can a card be tapped. Time moves only when a test
 * advances it, so slides and delays are checked at chosen moments.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/scene/Scene.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/Swipe.h"
#include "src/app/views/DollMain/MainLayer/MainLayer.h"
#include "src/app/views/DollMain/Room/RoomLayer.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/views/DollMain/SignInApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// Each biz_type names the card group its tab shows; dai marks the tab that wears a badge, here the
// first alone.
const json kTabs = json::array({{{"name", "人气"}, {"biz_type", 1}, {"dai", 1}},
                                {{"name", "新品"}, {"biz_type", 2}, {"dai", 0}},
                                {{"name", "精品"}, {"biz_type", 3}, {"dai", 0}}});

// Makes one doll record with a machine per status, numbered from 1: "bear" with two statuses gets
// "bear-1" and "bear-2". A null bizType leaves the key out altogether, which is how a doll without
// a group is made.
json doll(const std::string& name, json bizType, std::vector<std::string> statuses,
          int weight = 10) {
    json machines = json::array();
    int id = 0;
    for (const auto& status : statuses)
        machines.push_back(
            {{"machineId", name + "-" + std::to_string(++id)}, {"machineStatus", status}});
    json record = {{"name", name},  {"img", "doll_" + name}, {"imgDetail", "357x664"},
                   {"takeCry", 10}, {"weight", weight},      {"doMachineModels", machines}};
    if (!bizType.is_null())
        record["bizType"] = bizType;
    return record;
}

std::string dollReply(const json& items) {
    return json{{"success", true}, {"dollItemModels", items}}.dump();
}

// The lobby on its own over a plain scene, as the main scene builds it once a user exists.
class LobbyApp : public SignInApp {
  public:
    // Tabs and theme data are stored before any lobby exists, since it is built from them. A test
    // that needs other values overwrites them between this constructor and open().
    LobbyApp() {
        signIn();
        preferences->setString("DOLL_HOMEPAGE_MAIN", kTabs.dump());
        context.setMainDataManager(MainDataManager::load(files));
    }

    mainLayer& open(TargetPlatform platform = TargetPlatform::ios) {
        // The platform is set before the lobby is created, because what it sends to the native
        // side depends on it.
        context.session().setTargetPlatform(platform);
        host = Scene::create();
        app.director().replaceScene(host);
        app.frame();
        lobby = mainLayer::create(context);
        host->addChild(lobby, 1);
        app.frame();
        return *lobby;
    }

    void answerDolls(const json& items) { reply("queryDoll.json", dollReply(items)); }

    // The cards shown on the current page, by title, top to bottom, left column first.
    std::vector<std::string> cardTitles(int group) const {
        std::vector<std::string> out;
        // Uses find, so a group that does not exist gives an empty list instead of an exception
        // from at().
        auto it = lobby->cardGroups().find(group);
        if (it == lobby->cardGroups().end())
            return out;
        for (const auto& card : it->second)
            out.push_back(seekWidgetByName<Text>(card.panel, "Text_use_0")->string());
        return out;
    }

    // Collects every lit tab instead of stopping at the first, so a test notices when two are lit
    // at once.
    std::vector<std::string> highlightedTabs() {
        std::vector<std::string> out;
        for (size_t i = 0; i < lobby->tabCount(); ++i) {
            Node* tab = app.findVisible("tagPanelCopy", i);
            if (tab && WidgetLookup::findNode(*tab, "selectImg")->isVisible())
                out.push_back(
                    static_cast<Text*>(WidgetLookup::findNode(*tab, "showText"))->string());
        }
        return out;
    }

    std::shared_ptr<mainLayer> lobby;
};

// LobbyApp is kept apart from the gtest base so that a test can also create fresh, independent
// apps inside its own body.
class MainLayerTest : public ::testing::Test, public LobbyApp {};

TEST_F(MainLayerTest, BuildsTheTitleTabsAndAsksForTheDollsOnce) {
    open();
    EXPECT_EQ(static_cast<Text&>(app.require("Text_1")).string(), "Pelora");
    EXPECT_EQ(lobby->tabCount(), 3u);
    EXPECT_EQ(app.countVisible("tagPanelCopy"), 3u);
    // Only the first tab wears its badge.
    EXPECT_EQ(app.countVisible("daiIcon"), 1u);
    EXPECT_EQ(requestsTo("queryDoll.json"), 1u);
    EXPECT_EQ(context.session().mainLayer(), lobby);
    // The recharge catalogue node is the lobby's from the first step on.
    ASSERT_TRUE(lobby->getChildByName("payManager"));
    EXPECT_EQ(endpoints().front(), "queryNewDetail.json");
    for (const char* command :
         {"SEND_CASH_DATA_TO_ANDROID", "SEND_NAME_DATA_TO_ANDROID", "SEND_USERTOKEN_TO_ANDROID"})
        EXPECT_EQ(commandsNamed(command).size(), 1u) << command;
    EXPECT_FALSE(context.session().cashJson().empty());
    // No tab is selected until the doll list arrives: -1 stands for none.
    EXPECT_EQ(lobby->selectedTab(), -1);
    EXPECT_TRUE(highlightedTabs().empty());
}

TEST_F(MainLayerTest, ATabTappedBeforeTheListLeavesOnlyTabOneHighlightedAfterIt) {
    open();
    // Index 2 is the third tab. The tap lights it at once, but the arriving list selects the first
    // tab again, and the earlier light must go out with it.
    app.tap("tagPanelCopy", 2);
    EXPECT_EQ(highlightedTabs(), std::vector<std::string>{"精品"});
    answerDolls(json::array({doll("a", 1, {"FREE"}), doll("b", 3, {"FREE"})}));
    EXPECT_EQ(lobby->selectedTab(), 1);
    EXPECT_EQ(highlightedTabs(), std::vector<std::string>{"人气"});
    // The reply is stored as the very text that came in.
    EXPECT_EQ(preferences->getString("mainLayerResponse"),
              dollReply(json::array({doll("a", 1, {"FREE"}), doll("b", 3, {"FREE"})})));
}

TEST_F(MainLayerTest, CardsGoToTheirTabsInSortedOrderAndUnknownGroupsNeverShow) {
    open();
    // Dolls without a bizType fall into group 1. Status outranks weight there: "free" leads with
    // weight 5, "busy" follows with 90, and "none", which has no machines, comes last despite its
    // 99.
    answerDolls(json::array({doll("busy", 1, {"BUSY"}, 90), doll("none", nullptr, {}, 99),
                             doll("free", nullptr, {"FREE"}, 5), doll("lost", 7, {"FREE"}),
                             doll("new", 2, {"FREE"})}));
    EXPECT_EQ(cardTitles(1), (std::vector<std::string>{"free", "busy", "none"}));
    EXPECT_EQ(cardTitles(2), std::vector<std::string>{"new"});
    // The group no tab names is built but never placed on a page.
    ASSERT_EQ(cardTitles(7), std::vector<std::string>{"lost"});
    EXPECT_EQ(lobby->cardGroups().at(7)[0].panel->position(), mainLayer::kUnplaced);

    // Tab 1's page: the three cards of 180 x 371 in two columns.
    const auto& page1 = lobby->cardGroups().at(1);
    // Cards hang down from the page's top, so y is negative and marks the lower edge. The first
    // row starts at -3 and ends at -374; the second starts 3 lower at -377 and ends at -748. The
    // second column stands at 180 + 3 = 183.
    EXPECT_EQ(page1[0].panel->position(), (Vec2{0, -3 - 371}));
    EXPECT_EQ(page1[1].panel->position(), (Vec2{183, -3 - 371}));
    EXPECT_EQ(page1[2].panel->position(), (Vec2{0, -377 - 371}));
    EXPECT_EQ(page1[0].panel->contentSize(), (Size{180, 371}));
    // The height is the lowest edge, 748, plus a gap of 3 and 254 more below: 1005.
    EXPECT_FLOAT_EQ(lobby->pageHeight(1), 748 + 3 + 254);
    // Tab 2's page lies one page width to the right.
    EXPECT_EQ(lobby->cardGroups().at(2)[0].panel->position(), (Vec2{375, -3 - 371}));

    Node& cards = app.require("contentPanel");
    EXPECT_FLOAT_EQ(cards.position().x, 0);
    app.advance(0.4);
    app.tap("tagPanelCopy", 1);
    // Pages lie side by side, 375 apart, so showing the second one moves the shared panel left by
    // one width.
    EXPECT_FLOAT_EQ(cards.position().x, -375);
    auto* scroll = static_cast<ScrollView*>(WidgetLookup::findNode(*lobby, "ScrollView_1"));
    Node* panel = WidgetLookup::findNode(*lobby, "Panel_content");
    // One row needs 3 + 371 + 3 + 254 = 631. The panel is set at that same height, the top of the
    // content, because its cards hang downwards from it.
    EXPECT_EQ(scroll->innerContainerSize(), (Size{375, 3 + 371 + 3 + 254}));
    EXPECT_FLOAT_EQ(panel->position().y, 631);
    // A page shorter than the list's window (603 tall) takes the standard content of
    // 375 x 600, which the view shows at its own height.
    app.advance(0.4);
    app.tap("tagPanelCopy", 2);
    EXPECT_FLOAT_EQ(cards.position().x, -750);
    EXPECT_EQ(scroll->innerContainerSize(), (Size{375, 603}));
    EXPECT_FLOAT_EQ(panel->position().y, 600);
}

TEST_F(MainLayerTest, ALongNameIsCutToOneLineClearOfTheCost) {
    open();
    const std::string longName = "超级无敌可爱的巨型毛绒蜂蜜小熊公仔";
    json offer = doll(longName, 1, {"FREE"}, 50);
    offer["price"] = 99999;
    offer["takeCry"] = 88888;
    answerDolls(json::array({offer, doll("小熊", 1, {"FREE"}, 40)}));
    // Both the weight of 50 against 40 and the place in the reply put the long-named offer at
    // index 0.
    const auto& cards = lobby->cardGroups().at(1);
    ASSERT_EQ(cards.size(), 2u);
    Text& name = *seekWidgetByName<Text>(cards[0].panel, "Text_use_0");
    Text& cost = *seekWidgetByName<Text>(cards[0].panel, "Text_time");
    EXPECT_EQ(name.lineCount(), 1u);
    EXPECT_TRUE(name.string().ends_with("…")) << name.string();
    // The ellipsis takes three bytes in UTF-8, so removing three bytes leaves the kept part, which
    // must be an unbroken start of the full name.
    EXPECT_TRUE(longName.starts_with(name.string().substr(0, name.string().size() - 3)));
    // A text's box can be wider than its letters, so the right edge is worked out from the
    // measured text width, scaled by the ratio of world width to content width.
    EXPECT_LT(
        name.worldBoundingBox().minX() +
            name.textSize().width * (name.worldBoundingBox().size.width / name.contentSize().width),
        cost.worldBoundingBox().minX());
    EXPECT_EQ(seekWidgetByName<Text>(cards[1].panel, "Text_use_0")->string(), "小熊");
}

TEST_F(MainLayerTest, ACardShowsItsLabelCostAndPicture) {
    open();
    json tagged = doll("tagged", 1, {"FREE"}, 50);
    tagged["tag"] = "热门";
    tagged["price"] = 20;
    json plain = doll("plain", 1, {"FREE"}, 40);
    // A picture size that cannot be read must not lose the card; it gets the height 205 checked
    // below instead of one worked out from the picture.
    plain["imgDetail"] = "bad";
    answerDolls(json::array({tagged, plain}));

    const auto& cards = lobby->cardGroups().at(1);
    auto text = [&](size_t card, const char* name) {
        return seekWidgetByName<Text>(cards[card].panel, name);
    };
    EXPECT_TRUE(text(0, "tagTxt")->isVisible());
    EXPECT_EQ(text(0, "tagTxt")->string(), "热门");
    // With a price set, the line holds the old price, a space and then the takeCry cost.
    EXPECT_EQ(text(0, "Text_time")->string(), "20 10/次");
    EXPECT_TRUE(text(0, "Text_time_0")->isVisible());
    // The old price at the line's start is struck through, and only it.
    Text& cost = *text(0, "Text_time");
    const Rect line = cost.worldBoundingBox();
    const Node& strikeNode = *WidgetLookup::findNode(*cards[0].panel, "oldPriceStrike");
    EXPECT_TRUE(strikeNode.isVisible());
    const Rect strike = strikeNode.worldBoundingBox();
    // Text sizes are local while the boxes are in world units, so measured widths are multiplied
    // by this ratio before they are compared.
    const float scale = line.size.width / cost.textSize().width;
    EXPECT_NEAR(strike.minX(), line.minX(), 0.01);
    // The expected length is that of "20" alone, measured in a separate text of the same font
    // size.
    EXPECT_NEAR(strike.size.width, Text::create("20", cost.fontSize())->textSize().width * scale,
                0.01);
    EXPECT_LT(strike.maxX(),
              line.maxX() - Text::create("10/次", cost.fontSize())->textSize().width * scale);
    // The strike must run through the middle of the line, within one unit.
    EXPECT_NEAR(strike.minY() + strike.size.height / 2, line.minY() + line.size.height / 2, 1);
    EXPECT_FALSE(text(1, "tagTxt")->isVisible());
    EXPECT_FALSE(WidgetLookup::findNode(*cards[1].panel, "tagimg")->isVisible());
    EXPECT_EQ(text(1, "Text_time")->string(), "10/次");
    EXPECT_FALSE(text(1, "Text_time_0")->isVisible());
    EXPECT_FALSE(WidgetLookup::findNode(*cards[1].panel, "oldPriceStrike")->isVisible());
    EXPECT_EQ(cards[1].panel->contentSize(), (Size{180, 205}));

    std::vector<std::string> pictures;
    // Other downloads share this record, so both the kind and the name prefix are checked. What
    // remains follows the card order, with ".png" added to each img.
    for (const auto& call : native.downloads())
        if (call.index == kImageUrlDoll && call.name.starts_with("doll_"))
            pictures.push_back(call.name);
    EXPECT_EQ(pictures, (std::vector<std::string>{"doll_tagged.png", "doll_plain.png"}));
}

TEST_F(MainLayerTest, WithoutTabsThereIsNoTagBarAndNoCard) {
    preferences->setString("DOLL_HOMEPAGE_MAIN", "");
    open();
    answerDolls(json::array({doll("a", 1, {"FREE"})}));
    // Without tabs the bar is not built at all, unlike widgets that exist but are hidden.
    EXPECT_EQ(WidgetLookup::findNode(*lobby, "tagPanel"), nullptr);
    // Built, but never brought into view.
    EXPECT_EQ(lobby->cardGroups().at(1).at(0).panel->position(), mainLayer::kUnplaced);
    EXPECT_EQ(lobby->selectedTab(), -1);
}

TEST_F(MainLayerTest, RepliesWithoutADollListChangeNothing) {
    for (const std::string& body : {json{{"success", true}}.dump(),
                                    json{{"success", true}, {"dollItemModels", "x"}}.dump()}) {
        SCOPED_TRACE(body);
        // Each body gets its own app, so the second case cannot be affected by what the first left
        // behind.
        LobbyApp fresh;
        fresh.open();
        fresh.reply("queryDoll.json", body);
        // Group 1 exists even before any doll arrives, so at(1) does not throw here.
        EXPECT_TRUE(fresh.lobby->cardGroups().at(1).empty());
        EXPECT_EQ(fresh.lobby->selectedTab(), -1);
    }
}

// The room, remembering the record it was made from. It runs its own entrance, so the
// slide and ENTER_ROOM below are the visit as the player sees it.
struct RoomFactory {
    // The installed callback holds a pointer to this object, so it must stay alive for as long as
    // a card may be tapped.
    std::vector<json> records;
    void install(AppContext& context) {
        context.screens().addForRecord(mainLayer::kRoomScreen,
                                       [this](AppContext& app, const json& record) -> NodePtr {
                                           records.push_back(record);
                                           return roomLayer::create(app, record);
                                       });
    }
};

TEST_F(MainLayerTest, ACardTapPicksAMachineAndSlidesTheRoomUp) {
    RoomFactory rooms;
    rooms.install(context);
    int drops = 0;
    context.setUnusedTextureDropper([&] { ++drops; });
    preferences->setString("crystal", "88");
    open();
    // Mixed statuses leave more than one possible pick, so the checks below accept either status
    // and then require the record and the analytics event to agree with the one drawn.
    answerDolls(json::array({doll("bear", 1, {"BUSY", "FREE", "BUSY"})}));
    app.advance(0.4);

    app.tap("Panel_temple");
    EXPECT_TRUE(lobby->isTouchCoverShown());
    ASSERT_EQ(rooms.records.size(), 1u);
    const json& record = rooms.records[0];
    const std::string drawn = record["machStatus"];
    EXPECT_TRUE(drawn == "FREE" || drawn == "BUSY") << drawn;
    EXPECT_EQ(record["machineModel"]["machineStatus"], drawn);
    // The stored text "88" reaches the room as a number.
    EXPECT_EQ(record["crystalNum"], 88);
    EXPECT_EQ(native.analyticsEvents().back(), drawn == "FREE"
                                                   ? R"({"eventId" : "EnterIdleHouse"})"
                                                   : R"({"eventId" : "EnterBusyHouse"})");
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(native.stopMusicCount(), 1);

    NodePtr room = host->getChildByName("roomLayer");
    ASSERT_TRUE(room);
    // The room starts one screen height below and behind the lobby, then both move up by 1334.
    EXPECT_EQ(room->position(), (Vec2{0, -1334}));
    EXPECT_LT(room->localZOrder(), lobby->localZOrder());
    EXPECT_EQ(commandsNamed("ENTER_ROOM").size(), 0u);

    // At 0.26 s the slide is over and the lobby is hidden above the screen, but ENTER_ROOM is
    // still to come; it has gone out by 0.32 s, and the touch cover is lifted by then too.
    app.advance(0.26);
    EXPECT_EQ(room->position(), (Vec2{0, 0}));
    EXPECT_FALSE(lobby->isVisible());
    EXPECT_EQ(lobby->position(), (Vec2{0, 1334}));
    EXPECT_EQ(commandsNamed("ENTER_ROOM").size(), 0u);
    app.advance(0.06);
    ASSERT_EQ(commandsNamed("ENTER_ROOM").size(), 1u);
    EXPECT_EQ(json::parse(commands().back().param), record);
    EXPECT_FALSE(lobby->isTouchCoverShown());
}

// Leaving a room at any moment of its entry slide, even before it is fully up, brings back
// the whole lobby where it stood: never a hidden lobby over nothing.
TEST_F(MainLayerTest, ARoomLeftDuringItsEntrySlideBringsTheLobbyBackWhole) {
    context.screens().addForRecord(mainLayer::kRoomScreen,
                                   [](AppContext& app, const json& record) -> NodePtr {
                                       return roomLayer::create(app, record);
                                   });
    preferences->setString("crystal", "88");
    open();
    answerDolls(json::array({doll("bear", 1, {"FREE"})}));
    app.advance(0.4);
    // 0.26 s falls after the slide's end but before ENTER_ROOM goes out, as the test above shows.
    // The same lobby serves all passes, so each tap also proves that the previous return left it
    // usable.
    for (double after : {0.0, 0.1, 0.24, 0.26}) {
        SCOPED_TRACE(after);
        app.tap("Panel_temple");
        // Holding the pointer keeps the room alive after its removal, so its missing parent can be
        // checked.
        auto room = std::dynamic_pointer_cast<roomLayer>(host->getChildByName("roomLayer"));
        ASSERT_TRUE(room);
        app.advance(after);
        room->closeView();
        app.advance(1);
        EXPECT_FALSE(room->parent());
        EXPECT_TRUE(lobby->isVisible());
        EXPECT_EQ(lobby->position(), (Vec2{0, 0}));
        // Equal counts mean that a room left before it announced its entry announces no exit
        // either.
        EXPECT_EQ(commandsNamed("ENTER_ROOM").size(), commandsNamed("EXIT_ROOM").size());
        app.advance(1);
    }
}

// The music as the player hears it: on when the lobby shows, off for the whole visit to a
// (real) room, and on again as the lobby slides back in.
TEST_F(MainLayerTest, TheLobbyLoopsItsMusicStopsItForARoomAndPlaysItAgainOnTheWayBack) {
    // Counts how often the lobby music was started, and fails if one of those starts was not
    // looped or not played as music.
    auto lobbyPlays = [this] {
        size_t count = 0;
        for (const auto& effect : native.effects()) {
            if (effect.path == kLobbyMusic) {
                EXPECT_TRUE(effect.loop && effect.music) << "the lobby music loops as music";
                ++count;
            }
        }
        return count;
    };
    context.screens().addForRecord(mainLayer::kRoomScreen,
                                   [](AppContext& app, const json& record) -> NodePtr {
                                       return roomLayer::create(app, record);
                                   });
    preferences->setString("crystal", "88");
    open();
    EXPECT_EQ(lobbyPlays(), 1u);
    EXPECT_EQ(native.stopMusicCount(), 0);
    answerDolls(json::array({doll("bear", 1, {"FREE"})}));
    app.advance(0.4);

    app.tap("Panel_temple");
    app.advance(0.4);
    ASSERT_TRUE(host->getChildByName("roomLayer"));
    EXPECT_EQ(native.stopMusicCount(), 1);
    EXPECT_EQ(lobbyPlays(), 1u) << "the room is silent";

    // A machine under maintenance sends the player back at once.
    reply("queryMachine.json", R"({"success":true,"dollMachine":{"machineStatus":"CHECK"}})");
    app.advance(1.5);
    EXPECT_FALSE(host->getChildByName("roomLayer"));
    EXPECT_TRUE(lobby->isVisible());
    EXPECT_EQ(lobbyPlays(), 2u);
    // The count stays at 1: coming back starts the music again without another stop.
    EXPECT_EQ(native.stopMusicCount(), 1);
}

TEST_F(MainLayerTest, ACardWithoutMachinesSaysSoAndStays) {
    RoomFactory rooms;
    rooms.install(context);
    open();
    answerDolls(json::array({doll("empty", 1, {})}));
    app.advance(0.4);
    app.tap("Panel_temple");
    EXPECT_EQ(toasts().back(), "该房间没有可用机器！");
    EXPECT_TRUE(rooms.records.empty());
    EXPECT_TRUE(lobby->isVisible());
    // The cover lifts again after 0.3 s, so the lobby stays usable.
    app.advance(0.31);
    EXPECT_FALSE(lobby->isTouchCoverShown());
    // A tap handler called with no panel must open nothing.
    lobby->clickDollPanel(nullptr);
    EXPECT_TRUE(rooms.records.empty());
}

TEST_F(MainLayerTest, MessagingLoginOnlyOnAndroidWithAUser) {
    struct Case {
        TargetPlatform platform;
        std::string userId;
        size_t logins;
    };
    for (const Case& c : std::vector<Case>{{TargetPlatform::android, "10001", 1},
                                           {TargetPlatform::android, "", 0},
                                           {TargetPlatform::ios, "10001", 0}}) {
        SCOPED_TRACE(c.userId);
        LobbyApp fresh;
        // Replaces the user id that the constructor's sign-in may have left, and must come before
        // open(), where the login is decided.
        fresh.preferences->setString("userId", c.userId);
        fresh.open(c.platform);
        EXPECT_EQ(fresh.commandsNamed("loginHX").size(), c.logins);
        if (c.logins) {
            EXPECT_EQ(fresh.commands().back().param, R"({"userId":"10001"})");
        }
    }
}

TEST_F(MainLayerTest, TheDecorationsFollowTheThemeFlag) {
    open();
    EXPECT_TRUE(app.findVisible("Image_ya"));
    LobbyApp plain;
    // Replaces the theme data loaded by the constructor, again before the lobby is built from it.
    plain.context.setMainDataManager(
        std::make_shared<MainDataManager>(R"({"mainUiLayer":{"containTooth":"F"}})"));
    plain.open();
    EXPECT_FALSE(plain.app.findVisible("Image_ya"));
    EXPECT_FALSE(plain.app.findVisible("Image_ya1"));
}

// --- The banner strip as the lobby builds it -----------------------------------------

json banners(std::vector<int> kinds) {
    json list = json::array();
    for (int kind : kinds)
        list.push_back({{"image", "banner" + std::to_string(kind) + ".png"},
                        {"name", "banner " + std::to_string(kind)},
                        {"intro", "intro " + std::to_string(kind)},
                        {"touchType", kind}});
    return list;
}

TEST_F(MainLayerTest, NoBannerToShowLeavesNoStripAndTheRestOfTheLobby) {
    struct Case {
        std::string stored;
        int build;
    };
    // The first two rows have no banners at all. The third has two, but build 200 is newer than
    // the stored 100, so kinds 2 and 3 are left out and the result is the same.
    for (const Case& c : std::vector<Case>{{"", 50}, {"[]", 50}, {banners({2, 3}).dump(), 200}}) {
        SCOPED_TRACE(c.stored);
        LobbyApp fresh;
        fresh.preferences->setString("DOLL_BANNER", c.stored);
        fresh.preferences->setString("NEW_BUILD_VERSION", "100");
        fresh.setClientVersion(c.build);
        fresh.open();
        EXPECT_EQ(WidgetLookup::findNode(*fresh.lobby, "bannerPageView"), nullptr);
        EXPECT_FALSE(fresh.lobby->carousel());
        fresh.answerDolls(json::array({doll("a", 1, {"FREE"})}));
        EXPECT_EQ(fresh.app.countVisible("Panel_temple"), 1u);
        EXPECT_EQ(fresh.app.countVisible("tagPanelCopy"), 3u);
    }
}

TEST_F(MainLayerTest, ATappedBannerOpensItsOwnRecordEvenWhenOthersAreHidden) {
    preferences->setString("DOLL_BANNER", banners({2, 0, 3, 1}).dump());
    preferences->setString("NEW_BUILD_VERSION", "100");
    setClientVersion(200);  // newer than the server: kinds 2 and 3 are left out
    open();
    ASSERT_TRUE(lobby->carousel());
    // Two banners are shown twice, so that the strip can turn both ways.
    ASSERT_EQ(lobby->carousel()->items().size(), 4u);
    std::vector<int> tags;
    for (const auto& item : lobby->carousel()->items())
        tags.push_back(item->tag());
    // A tag is the banner's place in the full list, counted from 1. With kinds 2, 0, 3, 1 the kept
    // ones stand at places 2 and 4; counting only the shown banners would give 1 and 2 and open
    // the wrong records.
    EXPECT_EQ(tags, (std::vector<int>{2, 4, 2, 4}));

    app.advance(0.6);
    Node& strip = app.require("listNode");
    const Vec2 centre =
        strip.convertToWorldSpace({strip.contentSize().width / 2, strip.contentSize().height / 2});
    // Pressing and releasing at the same point is a tap and not a swipe, so the strip opens the
    // banner in view instead of turning.
    app.touchBegan(centre);
    app.advance(0.1);
    app.touchEnded(centre);
    app.advance(0.35);
    NodePtr info = lobby->getChildByName("BannerInfoLayer");
    ASSERT_TRUE(info);
    auto* title = static_cast<Text*>(WidgetLookup::findNode(*info, "Text_title"));
    // The banner in view has tag 2, the second record of the full list, whose kind is 0.
    EXPECT_EQ(title->string(), "banner 0");
}

}  // namespace
}  // namespace pelora::test
