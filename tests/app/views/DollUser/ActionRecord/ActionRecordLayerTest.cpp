/*
 * Drives the list of a user's rounds from outside: a test opens the screen on the scene, answers
 * its queued requests with JSON from record() and page(), taps widgets by name or position, then
 * reads rows, request bodies, toasts and native calls. Requests stay open until reply() names
 * them, so the test decides whether an answer comes in time, late or after the screen has closed.
 * Forms opened from the list are plain nodes whose arguments land in `opened`. A touch cover
 * swallows taps for a moment after a form opens, so the clock is advanced before the next tap.
 */
#include "src/app/views/DollUser/ActionRecord/ActionRecordLayer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/ScrollManager.h"
#include "tests/app/views/DollUser/UserGroupApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// Builds one round as the server lists it. `won` and `status` vary independently, which is how a
// lost round can still be HOLDING. The last digit of the id becomes the minute, so id 21 yields
// 10:01:00, and ids that differ by ten share a time.
json record(int id, int itemId, bool won, const char* status) {
    return {{"id", id},
            {"itemId", itemId},
            {"isSuccess", won ? "SUCCESS" : "FAIL"},
            {"itemStatus", status},
            {"time", "2024-01-30 10:0" + std::to_string(id % 10) + ":00"}};
}

// Wraps records as a successful answer to queryDollAction.json. An empty vector becomes an empty
// JSON array, not null, so page({}) stands for a user without rounds.
std::string page(const std::vector<json>& records, bool hasNext = false) {
    return json{{"success", true}, {"hasNextPage", hasNext}, {"userDollActions", json(records)}}
        .dump();
}

// Tests call open() themselves, so they can change catalogueText first. UserGroupApp is a
// protected base: its app, context and native members are usable in test bodies without becoming
// public.
class ActionRecordLayerTest : public ::testing::Test, protected UserGroupApp {
  protected:
    ActionRecordLayerTest() {
        // The forms the records screen opens belong to other screens: stand-ins record
        // what they were opened with.
        for (const char* type : {"SendDollLayer", "PostLayer", "AppealConfirm"}) {
            // The handler captures `type` by value: the loop variable is gone when a form is
            // opened, while the string literal it points to lives on.
            context.screens().addForRecord(type, [this, type](AppContext&, const json& given) {
                opened.push_back({type, given});
                auto form = Node::create();
                // The name lets a test find the form with getChildByName on the records screen,
                // which shows that it was attached there.
                form->setName(type);
                return form;
            });
        }
    }

    // Creates the screen, puts it on the running scene and runs one frame. The scene and the
    // returned pointer both own it, so a test that expects it to die must also drop its own
    // pointer. The first page request is queued by then but not answered.
    std::shared_ptr<ActionRecordLayer> open() {
        auto screen = ActionRecordLayer::create(
            context, [this](AppContext&, std::string_view query) -> std::optional<std::string> {
                // The query is copied into a string because the view need not outlive the call.
                // catalogueText is read at the moment of asking, so it may still be changed after
                // open().
                queries.emplace_back(query);
                return catalogueText;
            });
        app.scene().addChild(screen, 10);
        app.frame();
        return screen;
    }

    // Finds the index-th node of that name below root, counted depth first with parents before
    // their children. Hidden nodes count too, which lets tests ask isVisible() on them. The result
    // is null when there are too few matches or the match is not a T.
    template <class T = Widget>
    std::shared_ptr<T> widget(Node& root, const char* name, size_t index = 0) {
        Node* node = nullptr;
        size_t seen = 0;
        std::function<void(Node&)> walk = [&](Node& at) {
            for (const auto& child : at.children()) {
                if (node)
                    return;
                // `seen` rises only on a name match, because && stops early otherwise. With index
                // 1 the first match compares 0 and is walked into, the second compares 1 and is
                // taken.
                if (child->name() == name && seen++ == index)
                    node = child.get();
                else
                    walk(*child);
            }
        };
        walk(root);
        return node ? std::dynamic_pointer_cast<T>(node->shared_from_this()) : nullptr;
    }
    // Row panels in the order of the loader's item list. Once a record has been left out, a
    // position here no longer equals the position in the page.
    std::vector<std::shared_ptr<Node>> rows(ActionRecordLayer& screen) {
        std::vector<std::shared_ptr<Node>> out;
        for (const ItemEntry& entry : screen.loader()->itemList())
            out.push_back(entry.itemPanel);
        return out;
    }
    std::string text(Node& row, const char* name) {
        return seekWidgetByName<Text>(row, name)->string();
    }
    // Taps the middle of a row's state area.
    void tapRow(Node& row) {
        Node& status = *WidgetLookup::findNode(row, "tradestatus");
        // The box is read in world coordinates at each tap, so a row moved by scrolling is hit
        // where it now stands. Tapping by position also lets whatever lies on top take the touch,
        // as a cover does.
        const Rect box = status.worldBoundingBox();
        app.tapAt({box.minX() + box.size.width / 2, box.minY() + box.size.height / 2});
        app.frame();
    }

    struct Opened {
        std::string type;
        json record;
    };
    std::vector<Opened> opened;
    std::vector<std::string> queries;
    // Three dolls, of which only 7 carries imgDetail, and no entry for item 404. Resetting the
    // optional makes the catalogue source answer with nothing.
    std::optional<std::string> catalogueText =
        json::array(
            {{{"itemId", 7}, {"itemName", "小熊"}, {"itemImg", "bear"}, {"imgDetail", "300x600"}},
             {{"itemId", 8}, {"itemName", "小兔"}, {"itemImg", "bunny"}},
             {{"itemId", 9}, {"itemName", "小鸡"}, {"itemImg", "chick"}}})
            .dump();
};

// Loads the layout alone, without the screen, so a renamed or dropped node is reported by its name
// here rather than as a null widget in another test.
TEST_F(ActionRecordLayerTest, LayoutHoldsEveryNameTheScreenLooksUp) {
    WidgetPtr root = context.loadLayout("ActionRecordLayer");
    for (const char* name :
         {"basePanel",      "backBtn",      "myPanel",       "mycatch_btn", "mycatch_text",
          "allPanel",       "allcatch_btn", "allcatch_text", "recordLV",    "Panel_temp",
          "buyPanel",       "buy_text",     "buy_btn",       "tipPanel",    "Image_none",
          "result",         "time",         "tradeno",       "tradestatus", "item_name",
          "itemImagePanel", "Image_36",     "operateBtn",    "replayBtn"})
        EXPECT_NE(WidgetLookup::findNode(*root, name), nullptr) << name;
    auto list = findWidgetByName<ScrollView>(root, "recordLV");
    ASSERT_TRUE(list);
    // The list fills 375x540 from the origin while no ship bar is up; later tests compare against
    // the same numbers.
    EXPECT_EQ(list->position(), Vec2(0, 0));
    EXPECT_EQ(list->contentSize(), Size(375, 540));
    // The empty picture stands beside the base panel, not in it.
    EXPECT_EQ(WidgetLookup::findNode(*findWidgetByName<Widget>(root, "basePanel"), "Image_none"),
              nullptr);
}

// Bodies are compared as raw text, so the quotes and the space in 'pageNum': 1 count. The first
// tab filters by result alone and sends no itemStatus.
TEST_F(ActionRecordLayerTest, OpensOnMyCatchesAndAsksForTheFirstPageOfWonRounds) {
    auto screen = open();
    const auto bodies = requestBodies("queryDollAction.json");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("'actionResult':'SUCCESS'"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("'count':20"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("'pageNum': 1"), std::string::npos) << bodies[0];
    EXPECT_EQ(bodies[0].find("itemStatus"), std::string::npos) << bodies[0];
    EXPECT_EQ(screen->isSuccess(), "SUCCESS");
    EXPECT_TRUE(widget(*screen, "mycatch_btn")->isVisible());
    EXPECT_FALSE(widget(*screen, "allcatch_btn")->isVisible());
    EXPECT_FALSE(widget(*screen, "tipPanel")->isVisible());
    EXPECT_EQ(widget(*screen, "Panel_temp"), nullptr) << "the template is kept out of the screen";
}

TEST_F(ActionRecordLayerTest, AUserWithoutRoundsSeesTheEmptyPictureAndNoShipBar) {
    auto screen = open();
    // The picture must stay hidden until the answer is in: an open request says nothing about
    // whether the user has rounds.
    EXPECT_FALSE(widget(*screen, "Image_none")->isVisible());
    reply("queryDollAction.json", page({}));
    EXPECT_TRUE(widget(*screen, "Image_none")->isVisible());
    EXPECT_FALSE(widget(*screen, "buyPanel")->isVisible());
    EXPECT_EQ(widget(*screen, "recordLV")->contentSize(), Size(375, 540));
    EXPECT_TRUE(rows(*screen).empty());
}

// Record 12 is SEND and drops out of the shipment, which leaves 11, 13 and 14. The bar counts
// these three and names the doll of the last one, item 9, not that of the first.
TEST_F(ActionRecordLayerTest, ThreeHeldDollsRaiseTheShipBarWhichOpensTheShippingForm) {
    auto screen = open();
    reply("queryDollAction.json",
          page({record(11, 7, true, "HOLDING"), record(12, 9, true, "SEND"),
                record(13, 8, true, "HOLDING"), record(14, 9, true, "HOLDING")}));
    ASSERT_EQ(rows(*screen).size(), 4u);
    auto bar = widget(*screen, "buyPanel");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(text(*bar, "buy_text"), "小鸡等3个娃娃");
    auto list = widget(*screen, "recordLV");
    // The bar takes room at the bottom: the list starts 59 higher and shrinks from 540 to 482.
    EXPECT_EQ(list->position(), Vec2(0, 59));
    EXPECT_EQ(list->contentSize(), Size(375, 482));
    EXPECT_EQ(screen->actionIdList(), (std::vector<int64_t>{11, 13, 14}));

    app.tap("buy_btn");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].type, "SendDollLayer");
    EXPECT_EQ(opened[0].record["shipText"], "小鸡等3个娃娃");
    // The form gets the ids in list order as well as the full records behind them; records[1] is
    // 13 because 12 was skipped.
    EXPECT_EQ(opened[0].record["actionIdList"], json::array({11, 13, 14}));
    ASSERT_EQ(opened[0].record["records"].size(), 3u);
    EXPECT_EQ(opened[0].record["records"][1]["id"], 13);
    EXPECT_EQ(analytics("DoShipping"), 1u);
    auto form = screen->getChildByName("SendDollLayer");
    ASSERT_TRUE(form);
    // The form slides in: it starts to the right of its place and has to stand at x 0 after 0.3
    // seconds.
    EXPECT_GT(form->positionX(), 0) << "enters from the right";
    app.advance(0.3);
    EXPECT_FLOAT_EQ(form->positionX(), 0);
    EXPECT_EQ(native.effects().size(), 1u);

    // The touch cover keeps a second tap from opening a second form.
    app.tap("buy_btn");
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ActionRecordLayerTest, AllCatchesHideTheShipBarAndTabsReloadFromTheFirstPage) {
    auto screen = open();
    // With hasNext true the loader's next page would be 2. The tab change must throw that position
    // away and ask for page 1 again.
    reply("queryDollAction.json", page({record(11, 7, true, "HOLDING")}, true));
    EXPECT_TRUE(widget(*screen, "buyPanel")->isVisible());

    app.tap("allPanel");
    EXPECT_EQ(screen->isSuccess(), "");
    EXPECT_TRUE(rows(*screen).empty());
    EXPECT_FALSE(widget(*screen, "mycatch_btn")->isVisible());
    EXPECT_TRUE(widget(*screen, "allcatch_btn")->isVisible());
    EXPECT_EQ(seekWidgetByName<Text>(*screen, "allcatch_text")->textColor(),
              (Color3B{255, 94, 138}));
    EXPECT_EQ(seekWidgetByName<Text>(*screen, "mycatch_text")->textColor(),
              (Color3B{150, 122, 164}));
    auto bodies = requestBodies("queryDollAction.json");
    ASSERT_EQ(bodies.size(), 2u);
    // All rounds are asked for by leaving actionResult out of the body, not by sending it with
    // another value.
    EXPECT_EQ(bodies[1].find("actionResult"), std::string::npos) << bodies[1];
    EXPECT_NE(bodies[1].find("'pageNum': 1"), std::string::npos) << bodies[1];

    reply("queryDollAction.json",
          page({record(11, 7, true, "HOLDING"), record(15, 8, false, "APPEALING")}));
    EXPECT_EQ(rows(*screen).size(), 2u);
    // Round 11 is still held, yet no bar shows on this tab, so the list gets its full height back.
    EXPECT_FALSE(widget(*screen, "buyPanel")->isVisible());
    EXPECT_EQ(widget(*screen, "recordLV")->position(), Vec2(0, 0));
    EXPECT_EQ(widget(*screen, "recordLV")->contentSize(), Size(375, 540));

    // Back on my catches the selection starts empty.
    app.advance(0.5);
    app.tap("myPanel");
    EXPECT_EQ(screen->isSuccess(), "SUCCESS");
    // Round 11 was listed as held on both tabs, so a selection carried over from either would show
    // up here.
    EXPECT_TRUE(screen->actionIdList().empty());
    bodies = requestBodies("queryDollAction.json");
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[2].find("'actionResult':'SUCCESS'"), std::string::npos);
}

// Index i of the records holds id 21 + i. The one that falls out, 28 with item 404, stands last,
// so the indexes of the other seven rows stay the same as in the page.
TEST_F(ActionRecordLayerTest, RowsShowTheirRecordAndReactOnlyWhereThereIsANextStep) {
    auto screen = open();
    app.tap("allPanel");
    reply("queryDollAction.json", page({}));  // the page of the first tab, now stale
    const std::vector<json> records = {
        record(21, 7, true, "HOLDING"),   record(22, 7, true, "SEND"),
        record(23, 7, true, "CHANGE"),    record(24, 8, true, "POST"),
        record(25, 8, false, "HOLDING"),  record(26, 8, false, "APPEALING"),
        record(27, 9, false, "APPEALED"), record(28, 404, true, "POST")};
    reply("queryDollAction.json", page(records));
    auto list = rows(*screen);
    ASSERT_EQ(list.size(), 7u) << "the doll the catalogue lacks is left out";
    EXPECT_EQ(queries, std::vector<std::string>{std::string(kDollCatalogueQuery)})
        << "the stale page reached nobody";

    Node& held = *list[0];
    EXPECT_EQ(text(held, "item_name"), "小熊");
    EXPECT_EQ(text(held, "result"), "成功");
    EXPECT_EQ(seekWidgetByName<Text>(held, "result")->textColor(), (Color3B{96, 246, 255}));
    EXPECT_EQ(text(held, "time"), "2024-01-30 10:01:00");
    EXPECT_EQ(text(held, "tradeno"), "编号：10021");
    EXPECT_EQ(text(held, "tradestatus"), "");
    // Image_36 and operateBtn are both hidden on a held win; the lost round at index 4, which can
    // still be appealed, shows operateBtn.
    EXPECT_FALSE(widget(held, "Image_36")->isVisible());
    EXPECT_FALSE(widget(held, "operateBtn")->isVisible());
    EXPECT_EQ(text(*list[1], "tradestatus"), "已下单");
    EXPECT_EQ(text(*list[2], "tradestatus"), "已换钱");
    EXPECT_EQ(text(*list[3], "tradestatus"), "已发货");
    Node& appeal = *list[4];
    EXPECT_EQ(text(appeal, "result"), "失败");
    EXPECT_EQ(seekWidgetByName<Text>(appeal, "result")->textColor(), (Color3B{171, 56, 53}));
    EXPECT_NE(seekWidgetByName<ImageView>(appeal, "Image_result")->pictureName(),
              seekWidgetByName<ImageView>(held, "Image_result")->pictureName())
        << "the dark red of a loss needs a light pill, the cyan of a win a dark one";
    EXPECT_EQ(text(appeal, "tradestatus"), "申诉");
    EXPECT_EQ(seekWidgetByName<Text>(appeal, "tradestatus")->textColor(), (Color3B{255, 255, 255}));
    EXPECT_TRUE(widget(appeal, "operateBtn")->isVisible());
    EXPECT_FALSE(widget(appeal, "Image_36")->isVisible());
    EXPECT_EQ(text(*list[5], "tradestatus"), "申诉中");
    EXPECT_EQ(text(*list[6], "tradestatus"), "申诉完成");

    // Held, ordered, exchanged and appealed rows do not react.
    const bool touchable[] = {false, false, false, true, true, false, false};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(dynamic_cast<Widget&>(*list[i]).isTouchEnabled(), touchable[i]) << i;
    for (size_t i : {0u, 1u, 2u}) {
        tapRow(*list[i]);
        // Time passes after each tap so that the silence comes from the row itself and not from a
        // cover left by the tap before.
        app.advance(0.5);
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(native.effects().size() == 1u) << "only the tab's click";

    tapRow(*list[3]);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].type, "PostLayer");
    EXPECT_EQ(opened[0].record["id"], 24);
    auto post = screen->getChildByName("PostLayer");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->localZOrder(), 1000);
    // The fifth row is below the fold: scrolled into view as a player would.
    seekWidgetByName<ScrollView>(*screen, "recordLV")->jumpToBottom();
    app.frame();
    tapRow(*list[4]);
    EXPECT_EQ(opened.size(), 1u) << "under the touch cover";

    // The same tap is repeated once the cover has gone: the first shows that it is blocked, this
    // one that the row does react.
    app.advance(0.5);
    tapRow(*list[4]);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].type, "AppealConfirm");
    EXPECT_EQ(opened[1].record["id"], 25) << "a lost round is appealed even while held";
    EXPECT_TRUE(screen->getChildByName("AppealConfirm"));
}

// Item 7 gives its picture as 300x600. Scaled to the frame's width w it is 2w high and lowered by
// w/2: in a square frame of side 100 that is 100x200 at y -50, so its middle, from 50 to 150,
// shows. Item 8 has no imgDetail and takes the frame's own size.
TEST_F(ActionRecordLayerTest, PicturesAreClippedToTheirFrameAndShowTheirMiddle) {
    auto screen = open();
    reply("queryDollAction.json",
          page({record(31, 7, true, "HOLDING"), record(32, 8, true, "SEND")}));
    auto list = rows(*screen);
    ASSERT_EQ(list.size(), 2u);
    ASSERT_EQ(native.downloads().size(), 2u);
    EXPECT_EQ(native.downloads()[0].name, "bear.png");
    EXPECT_EQ(native.downloads()[1].name, "bunny.png");

    auto frame = seekWidgetByName<Panel>(*list[0], "itemImagePanel");
    EXPECT_TRUE(frame->isClippingEnabled());
    const Size frameSize = frame->contentSize();
    // The download holds its target weakly, so lock() also checks that the row still keeps the
    // picture alive.
    auto picture = native.downloads()[0].parent.lock();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->parent(), frame.get());
    EXPECT_EQ(picture->contentSize(), Size(frameSize.width, 2 * frameSize.width));
    EXPECT_EQ(picture->position(), Vec2(0, -frameSize.width / 2));
    // Without a size the picture is the frame.
    auto plain = native.downloads()[1].parent.lock();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->contentSize(), frameSize);
    EXPECT_EQ(plain->position(), Vec2(0, 0));
}

// Without a catalogue the round cannot be matched to a doll and is dropped. The loader must still
// be told that the page is done: its page number moves from 1 to 2 instead of staying with an open
// query.
TEST_F(ActionRecordLayerTest, WithoutTheCatalogueAPageListsNothing) {
    catalogueText.reset();
    auto screen = open();
    reply("queryDollAction.json", page({record(11, 7, true, "HOLDING")}));
    EXPECT_TRUE(rows(*screen).empty());
    EXPECT_FALSE(widget(*screen, "buyPanel")->isVisible());
    EXPECT_EQ(screen->loader()->curPageNum(), 2) << "the loader was still answered";
}

// A refusal must not be taken for an empty list: the picture stays hidden and the loader goes on
// treating its query as open. Both texts of the answer are shown, resultDesc first.
TEST_F(ActionRecordLayerTest, ARefusedPageShowsTheServersWordsAndLeavesTheLoaderWaiting) {
    auto screen = open();
    reply("queryDollAction.json",
          R"({"success":false,"resultDesc":"token expired","resultView":"请重新登录"})");
    EXPECT_EQ(toasts(), (std::vector<std::string>{"token expired", "请重新登录"}));
    EXPECT_TRUE(screen->loader()->isQueryNextPageing());
    EXPECT_FALSE(widget(*screen, "Image_none")->isVisible());
}

// RESET_ACTION_RECORD returns to my catches and page 1, while RELOAD_ACTION_RECORD just asks once
// more. The requests are counted through: one on opening, one for the tab, the third for the reset
// and the fourth for the reload.
TEST_F(ActionRecordLayerTest, TheFormsReloadTheListThroughTheScreen) {
    auto screen = open();
    reply("queryDollAction.json", page({record(11, 7, true, "HOLDING")}));
    app.advance(0.5);
    app.tap("allPanel");
    reply("queryDollAction.json", page({record(11, 7, true, "HOLDING")}));
    ASSERT_EQ(rows(*screen).size(), 1u);

    // A shipment's form says so by notification: the list goes back to my catches.
    context.notifications().postObserver("RESET_ACTION_RECORD");
    EXPECT_EQ(screen->isSuccess(), "SUCCESS");
    EXPECT_TRUE(screen->actionIdList().empty());
    EXPECT_TRUE(rows(*screen).empty());
    EXPECT_TRUE(widget(*screen, "mycatch_btn")->isVisible());
    const auto bodies = requestBodies("queryDollAction.json");
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[2].find("'actionResult':'SUCCESS'"), std::string::npos);
    EXPECT_NE(bodies[2].find("'pageNum': 1"), std::string::npos);

    // An appeal's reply reloads the list as it is.
    reply("queryDollAction.json", page({record(11, 7, true, "HOLDING")}));
    context.notifications().postObserver("RELOAD_ACTION_RECORD");
    EXPECT_EQ(requestBodies("queryDollAction.json").size(), 4u);

    // A closed list hears neither any more.
    screen->removeFromParent();
    EXPECT_FALSE(context.notifications().hasObserver("RESET_ACTION_RECORD"));
    EXPECT_FALSE(context.notifications().hasObserver("RELOAD_ACTION_RECORD"));
}

// Only the scene may own the closing screen, so the strong pointer ends with the inner block.
// Closing takes about 0.3 seconds: after 0.29 the layer still lives, after 0.31 and one more frame
// it is gone.
TEST_F(ActionRecordLayerTest, ARepliesArrivingAfterTheScreenClosedReachNothing) {
    std::weak_ptr<ActionRecordLayer> weak;
    {
        auto screen = open();
        weak = screen;
    }
    app.tap("backBtn");
    app.advance(0.29);
    ASSERT_FALSE(weak.expired());
    app.advance(0.02);
    app.frame();
    EXPECT_TRUE(weak.expired());
    // Both the reply and the six seconds after it meet a screen that no longer exists, so no row
    // may ask for a picture and no toast may appear.
    reply("queryDollAction.json", page({record(11, 7, true, "HOLDING")}));
    app.advance(6);
    EXPECT_TRUE(toasts().empty()) << "not even the loader's time-out";
    EXPECT_TRUE(native.downloads().empty());
}

// The replay commands the screen sent to the native side, with their parameter read.
std::vector<json> replayCommands(const AppFixture& fixture) {
    std::vector<json> out;
    for (const auto& command : fixture.commandsNamed("PLAY_REPLAY"))
        out.push_back(json::parse(command.param, nullptr, false));
    return out;
}

// An answer to queryRoundReplay.json. The native side is to get the inner `replay` object alone
// and unchanged, so the test parses this text again to know what to compare with.
std::string replayReply(int id, bool won) {
    return json{
        {"success", true},
        {"replay",
         {{"actionId", id}, {"won", won}, {"commands", json::array({{2500, "LEFT", 0.05, 0.1}})}}}}
        .dump();
}

// The button lies on the row, so a tap on it must not count as a tap on the row as well. This is
// checked on rows that do react: the posted one would open PostLayer, the lost one AppealConfirm.
TEST_F(ActionRecordLayerTest, EveryRowsReplayButtonPlaysItsRoundAndLeavesTheRowsTapAlone) {
    auto screen = open();
    reply("queryDollAction.json",
          page({record(21, 7, true, "HOLDING"), record(24, 8, true, "POST")}));
    auto list = rows(*screen);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(seekWidgetByName<Button>(*list[0], "replayBtn")->titleText(), "回放");

    // A won row that does not react itself.
    app.tap("replayBtn", 0);
    auto bodies = requestBodies("queryRoundReplay.json");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("'userToken':"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("'actionId':21"), std::string::npos) << bodies[0];
    // While an answer is awaited, a tap on another row's button sends nothing. The reply clears
    // the state, and the same button then works.
    EXPECT_TRUE(screen->isAskingReplay());
    app.tap("replayBtn", 1);
    EXPECT_EQ(requestBodies("queryRoundReplay.json").size(), 1u) << "one replay at a time";
    reply("queryRoundReplay.json", replayReply(21, true));
    auto sent = replayCommands(*this);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], json::parse(replayReply(21, true))["replay"]);
    EXPECT_FALSE(screen->isAskingReplay());

    // A posted doll's row opens its shipment when tapped, but not through its button.
    app.advance(0.5);
    app.tap("replayBtn", 1);
    EXPECT_TRUE(opened.empty()) << "the row did not hear the button";
    reply("queryRoundReplay.json", replayReply(24, true));
    EXPECT_EQ(replayCommands(*this).size(), 2u);
    app.advance(0.5);
    tapRow(*list[1]);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].type, "PostLayer");

    // Lost rounds have theirs on all catches; the appeal row still appeals.
    app.advance(0.5);
    app.tap("allPanel");
    reply("queryDollAction.json",
          page({record(25, 8, false, "HOLDING"), record(26, 8, false, "APPEALING")}));
    // The tab change rebuilt the list, so the earlier pointers belong to panels that are no longer
    // listed and the rows are read again.
    list = rows(*screen);
    ASSERT_EQ(list.size(), 2u);
    app.advance(0.5);
    app.tap("replayBtn", 0);
    EXPECT_EQ(opened.size(), 1u) << "no appeal form from the button";
    bodies = requestBodies("queryRoundReplay.json");
    // Three requests in all, for 21, 24 and 25; the tap made while the first was open left none.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[2].find("'actionId':25"), std::string::npos) << bodies[2];
    reply("queryRoundReplay.json", replayReply(25, false));
    sent = replayCommands(*this);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2]["won"], false);
    app.advance(0.5);
    tapRow(*list[0]);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].type, "AppealConfirm");
}

// hasReplay false hides the button; true or a missing key shows it. record() leaves the key out,
// which is the case of round 20.
TEST_F(ActionRecordLayerTest, ADollThatWasNeverPlayedOffersNoReplay) {
    auto screen = open();
    json bought = record(22, 7, true, "HOLDING");
    bought["hasReplay"] = false;
    json played = record(21, 7, true, "HOLDING");
    played["hasReplay"] = true;
    reply("queryDollAction.json", page({bought, played, record(20, 7, true, "HOLDING")}));
    auto list = rows(*screen);
    ASSERT_EQ(list.size(), 3u);
    std::vector<bool> shown;
    for (const auto& row : list) {
        shown.push_back(seekWidgetByName<Button>(*row, "replayBtn")->isVisible());
    }
    // A server that does not say is taken to keep its replays.
    EXPECT_EQ(shown, (std::vector<bool>{false, true, true}));
    // Index 0 counts the buttons that can be seen: the first row's is hidden, so the tap lands on
    // round 21.
    app.tap("replayBtn", 0);
    auto bodies = requestBodies("queryRoundReplay.json");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("'actionId':21"), std::string::npos) << bodies[0];
}

// A replay is not played in three cases: refused, answered without a replay object, or answered
// after closing. The refusal has to clear isAskingReplay(), or the next tap would send nothing.
TEST_F(ActionRecordLayerTest, ARefusedReplayShowsItsWordsAndALateOneReachesNobody) {
    auto screen = open();
    reply("queryDollAction.json", page({record(21, 7, true, "HOLDING")}));
    app.tap("replayBtn");
    reply(
        "queryRoundReplay.json",
        R"x({"success":false,"resultDesc":"该局没有回放 (round 21)","resultView":"该局没有回放"})x");
    EXPECT_EQ(toasts(), (std::vector<std::string>{"该局没有回放 (round 21)"}))
        << "the request layer's toast, once";
    EXPECT_TRUE(replayCommands(*this).empty());
    EXPECT_FALSE(screen->isAskingReplay()) << "the next tap may ask again";

    // A reply without a replay in it plays nothing and says so.
    app.tap("replayBtn");
    // `replay` is present but is an array, not an object. The request itself succeeded, so the
    // message has to come from the check of its content.
    reply("queryRoundReplay.json", R"({"success":true,"replay":[1,2]})");
    EXPECT_TRUE(replayCommands(*this).empty());
    EXPECT_EQ(toasts().back(), "回放无法播放");

    // Closed before the reply: nothing is played.
    app.tap("replayBtn");
    // The weak pointer watches the screen once the scene alone owns it. It must have expired
    // before the late reply is given, or the reply would still find a living screen.
    std::weak_ptr<ActionRecordLayer> weak = screen;
    screen.reset();
    app.tap("backBtn");
    app.advance(0.5);
    ASSERT_TRUE(weak.expired());
    reply("queryRoundReplay.json", replayReply(21, true));
    EXPECT_TRUE(replayCommands(*this).empty());
}

TEST_F(ActionRecordLayerTest, TheListLooksLikeTheDesign) {
    // Pictures come from this factory at the size each download asks for. It is set before the
    // first page is answered because the rows request their pictures at that point.
    native.setImageFactory([](const RecordingNativeBridge::DownloadCall& call) {
        auto image = ImageView::create("Demo/Doll.png");
        image->setContentSize({call.width, call.height});
        return image;
    });
    auto screen = open();
    reply("queryDollAction.json",
          page({record(41, 7, true, "HOLDING"), record(42, 8, true, "SEND"),
                record(43, 9, true, "POST"), record(44, 8, true, "HOLDING")}));
    app.advance(0.5);
    shot("ActionRecordLayer", "myCatches.png");
    app.tap("allPanel");
    reply("queryDollAction.json",
          page({record(45, 7, false, "FAIL"), record(46, 8, false, "APPEALING"),
                record(47, 9, false, "APPEALED"), record(48, 8, true, "CHANGE")}));
    app.advance(0.5);
    shot("ActionRecordLayer", "allCatches.png");
    // Tapped again while already selected, the tab asks afresh, so the empty page replaces the
    // four rows above.
    app.tap("allPanel");
    reply("queryDollAction.json", page({}));
    app.advance(0.5);
    shot("ActionRecordLayer", "empty.png");
    EXPECT_TRUE(widget(*screen, "Image_none")->isVisible());
}

}  // namespace
}  // namespace pelora::test
