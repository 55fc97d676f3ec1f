#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/render/Renderer.h"
#include "platform/render/StencilClipNode.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollMain/GoodDetail/GoodDetail.h"
#include "src/app/views/DollMain/Opertion/OpertionLayer.h"
#include "src/app/views/DollMain/Room/RoomLayer.h"
#include "src/app/views/DollManager/DollLayerManager.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/views/DollMain/Room/RoomRecord.h"
#include "tests/app/views/DollMain/SignInApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// The defaults describe another player, id 20002, where the signed-in player is 10001. Members in
// the second argument replace defaults of the same name, so passing senderUserId "10001" turns a
// message into the player's own echo.
std::string roomMessage(const std::string& type, json more = json::object()) {
    json m = {{"action", "NOTIFICATION"},
              {"messageType", type},
              {"nickName", "阿花"},
              {"senderUserId", "20002"}};
    m.update(more);
    return m.dump();
}

// A room over a lobby stand-in, as the lobby leaves it after sliding away.
class RoomApp : public SignInApp {
  public:
    // Signing in comes first and the lobby scene last, so the room finds user, balance and shared
    // data in place. The balance of 20 is exactly the cost of one play, which lets a test buy one
    // round and then be short of coins.
    RoomApp() {
        signIn();
        preferences->setString("WechatName", "小桃");
        preferences->setString("crystal", "20");
        context.setMainDataManager(MainDataManager::load(files));
        openLobbyScene();
    }

    // Adds a room without removing an earlier one: the assignment only drops the test's own
    // pointer, while the host keeps the old node. Tests that open several rooms in a loop
    // therefore call removeFromParent() at the end of each pass.
    roomLayer& open(const json& record = roomRecord()) {
        room = roomLayer::create(context, record);
        host->addChild(room, 0);
        app.frame();
        return *room;
    }

    void deliver(const std::string& message) {
        context.notifications().deliverNativeNotification("ON_CMD_MESSAGE_RECEIVED", message);
    }

    // Dereferences the lookup's result at once, so it is meant for names the room's layout is
    // known to have.
    Text& text(const char* name) { return *seekWidgetByName<Text>(room, name); }
    // Shown on screen: the widget and every panel it sits in.
    bool shown(const char* name) {
        // A missing node counts as not shown. An EXPECT_FALSE on this therefore also passes when
        // the widget does not exist, and a misspelt name would go unnoticed there.
        Node* node = WidgetLookup::findNode(*room, name);
        return node && node->isVisibleInTree();
    }
    // Oldest line first, in the order of the list's children. The raw pointers are valid only
    // while the lines stay in the list.
    std::vector<Node*> chatLines() {
        std::vector<Node*> out;
        for (const auto& line : WidgetLookup::findNode(*room, "chatLines")->children())
            out.push_back(line.get());
        return out;
    }
    // The panel holds one child of its own that is no bullet comment, hence the subtraction.
    size_t bullets() { return WidgetLookup::findNode(*room, "Panel_danmu")->children().size() - 1; }

    // A strong reference, so a room that has left its parent can still be questioned. Tests that
    // need it destroyed have to reset this pointer as well.
    std::shared_ptr<roomLayer> room;
};

class RoomLayerTest : public ::testing::Test, public RoomApp {};

TEST_F(RoomLayerTest, OpensWithItsMachineCostBalanceAndNoMembers) {
    open();
    EXPECT_EQ(endpoints(), (std::vector<std::string>{"queryMachine.json", "queryWinGauge.json"}));
    EXPECT_EQ(lastBody("queryMachine.json"), "requestData={'userToken':'***', 'machineId':'2001'}");
    // Both texts read 20 for different reasons: the first is the cost of a play, the second the
    // player's stored balance.
    EXPECT_EQ(text("Text_startnum").string(), "20");
    EXPECT_EQ(text("Text_goldnum").string(), "20");
    EXPECT_EQ(text("Text_people").string(), "0人在房间");
    EXPECT_FALSE(shown("Panel_cover_catching"));
    // Outside Android the top bar makes room for the status bar.
    EXPECT_FLOAT_EQ(WidgetLookup::findNode(*room, "Panel_top")->position().y, -15);
    for (const char* name : {"PLAY_VIDEO_BEGIN", "INIT_ROOM_MEMBER_NUM", "ON_CMD_MESSAGE_RECEIVED",
                             "REPORT_TO_KIVO", "REFRESH_ROOM_CRYSTAL"})
        EXPECT_TRUE(context.notifications().hasObserver(name)) << name;

    // The video's cover goes when the video plays, or after 5 s at the latest.
    EXPECT_TRUE(shown("Image_mbl"));
    app.advance(4.9);
    EXPECT_TRUE(shown("Image_mbl"));
    app.advance(0.2);
    EXPECT_FALSE(shown("Image_mbl"));
}

// The result card's consolation offer is opened for this room, and for no room once the
// player has left it.
TEST_F(RoomLayerTest, TheRoomIsItsConsolationOffersOpenerUntilItHasGone) {
    // The manager has to be in the context before the room opens, since opening the room is what
    // makes it the offer's opener.
    context.setDollLayerManager(std::make_shared<DollLayerManager>(context));
    open();
    EXPECT_EQ(context.dollLayerManager().openerOf("OPEN_YIYUAN_VIEW"), room);
    room->closeView();
    app.advance(1);
    // The test still owns the room at this point, so the cleared opener comes from the room
    // leaving and not from its destruction.
    EXPECT_EQ(context.dollLayerManager().openerOf("OPEN_YIYUAN_VIEW"), nullptr);
}

// A machine at work blocks the start button, an empty play queue frees it, and a queue with one
// user in it blocks it again. The button's picture follows the same state as its touch flag.
TEST_F(RoomLayerTest, TheMachineStateSetsTheStartButton) {
    open();
    reply("queryMachine.json", R"({"success":true,"dollMachine":{"machineStatus":"WORK"}})");
    auto& start = static_cast<Button&>(app.require("Button_start"));
    EXPECT_FALSE(start.isTouchEnabled());
    EXPECT_EQ(start.normalPictureName(), "DollRoom/btn_queue.png");
    deliver(roomMessage("UPDATE_PLAY_QUEUE", {{"exraJson", {{"userIdQueue", json::array()}}}}));
    EXPECT_TRUE(start.isTouchEnabled());
    EXPECT_EQ(start.normalPictureName(), "DollRoom/btn_start.png");
    // The extra data arrives here as a string holding JSON, where the message before carried it as
    // a nested object. The room has to accept both forms.
    deliver(roomMessage("UPDATE_PLAY_QUEUE", {{"exraJson", R"({"userIdQueue":["10001"]})"}}));
    EXPECT_FALSE(start.isTouchEnabled());
}

TEST_F(RoomLayerTest, AMachineUnderMaintenanceClosesTheRoomHalfASecondLater) {
    open();
    reply("queryMachine.json", R"({"success":true,"dollMachine":{"machineStatus":"CHECK"}})");
    EXPECT_EQ(toasts().back(), "这台娃娃机\n正在升级中...");
    // 0.45 s is just before the half second and the next 0.1 just after it. The lobby becomes
    // visible as its slide begins, while EXIT_ROOM and the removal of the room wait until the
    // slide has ended, so they are checked after a further 0.31 s.
    app.advance(0.45);
    EXPECT_FALSE(lobby->isVisible());
    app.advance(0.1);
    EXPECT_TRUE(lobby->isVisible());
    EXPECT_EQ(commandsNamed("EXIT_ROOM").size(), 0u);
    app.advance(0.31);
    EXPECT_EQ(lobby->position(), (Vec2{0, 0}));
    EXPECT_EQ(commandsNamed("EXIT_ROOM").size(), 1u);
    EXPECT_FALSE(room->parent());
    // A closed room hears nothing more.
    for (const char* name : {"PLAY_VIDEO_BEGIN", "INIT_ROOM_MEMBER_NUM", "ON_CMD_MESSAGE_RECEIVED",
                             "REPORT_TO_KIVO", "REFRESH_ROOM_CRYSTAL"}) {
        // Posts first and looks for the observer afterwards, so that a listener left behind would
        // be called on the closed room.
        context.notifications().postObserver(name, std::string("1"));
        EXPECT_FALSE(context.notifications().hasObserver(name)) << name;
    }
}

// 20 coins against a cost of 20: equality is enough to play and 20 - 20 leaves 0. The start also
// switches the live video's mode to "T" and hides the bar, the chat and the hide button;
// gameOver() has to undo each of these.
TEST_F(RoomLayerTest, ABalanceEqualToTheCostStartsAndLeavesNothing) {
    open();
    app.tap("Button_start");
    ASSERT_EQ(requestsTo("startGame.json"), 1u);
    reply("startGame.json", R"({"success":true})");
    EXPECT_EQ(pref("crystal"), "0");
    EXPECT_EQ(text("Text_goldnum").string(), "0");
    EXPECT_TRUE(room->isGaming());
    EXPECT_EQ(commands().back().name, "SET_LIVE_ACC_MODE");
    EXPECT_EQ(commands().back().param, R"({"isAccMode":"T"})");
    EXPECT_FALSE(shown("Panel_bottom"));
    EXPECT_FALSE(shown("Panel_chat"));
    EXPECT_FALSE(shown("Button_hide"));

    room->gameOver();
    EXPECT_FALSE(room->isGaming());
    EXPECT_EQ(commands().back().param, R"({"isAccMode":"F"})");
    EXPECT_TRUE(shown("Panel_bottom"));
    EXPECT_TRUE(shown("Panel_chat"));

    // Now short of coins: nothing is sent; a restart also leaves the queue.
    room->startGame(false);
    EXPECT_EQ(requestsTo("startGame.json"), 1u);
    EXPECT_EQ(requestsTo("leftGameQueue.json"), 0u);
    room->restart();
    EXPECT_EQ(requestsTo("startGame.json"), 1u);
    EXPECT_EQ(requestsTo("leftGameQueue.json"), 1u);
}

// Subtracting the cost locally would give 20 - 20 = 0. The server's figure of 75 must win over
// that sum, both in the preferences and on the screen.
TEST_F(RoomLayerTest, AStartReplyWithTheServersBalanceReplacesTheStoredOne) {
    open();
    app.tap("Button_start");
    // Coins reached the account elsewhere (a friend's payment, a refund).
    reply("startGame.json", R"({"success":true,"crystal":75})");
    EXPECT_EQ(pref("crystal"), "75");
    EXPECT_EQ(text("Text_goldnum").string(), "75");
}

TEST_F(RoomLayerTest, ShortOfCoinsAsksForTheShop) {
    std::vector<std::string> posted;
    context.notifications().addObserver(
        "LACK_OF_MONEY", [&](const NotificationParam&) { posted.push_back("lack"); });
    // One coin below the cost, the nearest value that must be refused. The room posts
    // LACK_OF_MONEY instead of sending a start request, and no round begins.
    preferences->setString("crystal", "19");
    open();
    app.tap("Button_start");
    EXPECT_EQ(posted, std::vector<std::string>{"lack"});
    EXPECT_EQ(requestsTo("startGame.json"), 0u);
    EXPECT_FALSE(room->isGaming());
}

// A round hides the chat for its own reasons, so the room has to remember the player's choice
// separately. Without that, gameOver() would bring back a chat the player had closed; only the
// button that reopens it may return.
TEST_F(RoomLayerTest, ChatHiddenBeforeARoundStaysHiddenAfterIt) {
    open();
    app.tap("Button_hide");
    EXPECT_FALSE(shown("Panel_chat"));
    EXPECT_EQ(text("Text_6").string(), "显示聊天");
    app.tap("Button_start");
    reply("startGame.json", R"({"success":true})");
    room->gameOver();
    EXPECT_FALSE(shown("Panel_chat"));
    EXPECT_TRUE(shown("Button_hide"));
    app.tap("Button_hide");
    EXPECT_TRUE(shown("Panel_chat"));
    EXPECT_EQ(text("Text_6").string(), "隐藏聊天");
}

TEST_F(RoomLayerTest, TheCameraSwitchesToTheSideAndBack) {
    open();
    app.tap("Button_change");
    EXPECT_FALSE(room->isCameraMain());
    EXPECT_EQ(commands().back().name, "CHANGE_CAMERA");
    // The parameter is a quoted word, and the quotes are part of the text handed to the native
    // layer.
    EXPECT_EQ(commands().back().param, "'sub'");
    app.tap("Button_change");
    EXPECT_TRUE(room->isCameraMain());
    EXPECT_EQ(commands().back().param, "'main'");
}

// The button only passes the question to the native layer; the text comes back as a REPORT_TO_KIVO
// notification. The thanks appear before the server has replied, as no reply is given anywhere in
// the test.
TEST_F(RoomLayerTest, TheReportIsThankedAtOnce) {
    open();
    app.tap("Button_report");
    EXPECT_EQ(commands().back().name, "REPORT_QUESTION");
    EXPECT_EQ(commands().back().param, "''");
    context.notifications().deliverNativeNotification("REPORT_TO_KIVO", std::string("画面卡住了"));
    EXPECT_EQ(toasts().back(), "我们已经收到你的报修，我们会尽快处理的，谢谢！\nO(∩_∩)O");
    ASSERT_EQ(requestsTo("addAccusation.json"), 1u);
    const std::string body = lastBody("addAccusation.json");
    // The machine id is written as a bare number, the type as a quoted word. Searching for
    // fragments leaves the rest of the body free to change.
    EXPECT_NE(body.find("'foreignId':2001"), std::string::npos) << body;
    EXPECT_NE(body.find("'foreignType':'MACHINE'"), std::string::npos) << body;
    EXPECT_NE(body.find("画面卡住了"), std::string::npos) << body;
}

TEST_F(RoomLayerTest, MembersComeAndGoButNeverBelowZero) {
    open();
    context.notifications().deliverNativeNotification("INIT_ROOM_MEMBER_NUM", std::string("3"));
    EXPECT_EQ(text("Text_people").string(), "3人在房间");
    // One joins and one leaves, so the count returns to 3, yet each message sends its own bullet
    // comment across the video.
    deliver(roomMessage("PLAYER_JOIN_ROOM"));
    deliver(roomMessage("PLAYER_LEAVE_ROOM"));
    EXPECT_EQ(room->peopleNum(), 3);
    EXPECT_EQ(bullets(), 2u);
    // Five departures from a count of 3 would give -2. The counter has to stop at zero, since the
    // native count and the messages need not agree.
    for (int i = 0; i < 5; ++i)
        deliver(roomMessage("PLAYER_LEAVE_ROOM"));
    EXPECT_EQ(text("Text_people").string(), "0人在房间");
}

TEST_F(RoomLayerTest, OthersChatFliesAndListsOwnChatOnlyLists) {
    open();
    // The chat's card stays out of the video until there is a line to show on it.
    EXPECT_FALSE(shown("chatCard"));
    deliver(roomMessage("PLAYER_JOIN_ROOM"));
    EXPECT_FALSE(shown("chatCard")) << "a bullet comment alone lists nothing";
    // Lets the bullet of the joining player finish its three-second flight, so the count below
    // belongs to the chat line alone.
    app.advance(3.1);
    deliver(roomMessage("PLAYER_CHAT", {{"chatText", "加油"}}));
    EXPECT_TRUE(shown("chatCard"));
    EXPECT_EQ(bullets(), 1u);
    ASSERT_EQ(chatLines().size(), 1u);
    auto* line = static_cast<Text*>(chatLines()[0]);
    EXPECT_EQ(line->string(), "阿花：加油");
    EXPECT_EQ(line->textColor(), (Color3B{255, 255, 255}));
    // The own echo and an empty text are ignored.
    deliver(roomMessage("PLAYER_CHAT", {{"chatText", "x"}, {"senderUserId", "10001"}}));
    deliver(roomMessage("PLAYER_CHAT", {{"chatText", ""}}));
    EXPECT_EQ(chatLines().size(), 1u);

    // The tap comes first because it registers the observer for the confirmed text. Without it the
    // notification that follows would have no listener.
    app.tap("Button_chat");
    context.notifications().deliverNativeNotification("KIVO_SEND_TEXT",
                                                      std::string(R"({"textContent":"冲呀"})"));
    ASSERT_EQ(chatLines().size(), 2u);
    auto* own = static_cast<Text*>(chatLines()[1]);
    EXPECT_EQ(own->string(), "小桃：冲呀");
    EXPECT_EQ(own->textColor(), (Color3B{71, 227, 255}));
    // Still the one bullet of the other player: the own line goes into the list and out as a
    // message, but does not fly.
    EXPECT_EQ(bullets(), 1u);
    EXPECT_EQ(commands().back().name, "SEND_HX_MESSAGE");
    EXPECT_EQ(json::parse(commands().back().param), (json{{"chatText", "冲呀"},
                                                          {"messageType", "PLAYER_CHAT"},
                                                          {"nickName", "小桃"},
                                                          {"senderUserId", "10001"}}));

    // Bullets fly 3 s and are gone.
    app.advance(3.1);
    EXPECT_EQ(bullets(), 0u);
}

// Covers the moment between the decision to leave and the end of the slide. The room is still in
// the scene after 0.1 s and hears the notification, so it has to drop the text itself; the
// observer must be gone by the time the room is.
TEST_F(RoomLayerTest, AChatConfirmedWhileTheRoomIsLeftIsNeitherShownNorSent) {
    open();
    app.tap("Button_chat");
    ASSERT_TRUE(context.notifications().hasObserver("KIVO_SEND_TEXT"));
    room->closeView();
    app.advance(0.1);
    context.notifications().deliverNativeNotification("KIVO_SEND_TEXT",
                                                      std::string(R"({"textContent":"再见"})"));
    EXPECT_EQ(commandsNamed("SEND_HX_MESSAGE").size(), 0u);
    EXPECT_TRUE(chatLines().empty());
    app.advance(0.3);
    EXPECT_FALSE(room->parent());
    EXPECT_FALSE(context.notifications().hasObserver("KIVO_SEND_TEXT"));

    // Removed without the slide, the room drops it too.
    open();
    app.tap("Button_chat");
    room->removeFromParent();
    EXPECT_FALSE(context.notifications().hasObserver("KIVO_SEND_TEXT"));
}

TEST_F(RoomLayerTest, TheVideosStartTakesTheCoverAwayAtOnce) {
    open();
    EXPECT_TRUE(shown("Image_mbl"));
    // One second in, the five-second fallback cannot be what removes the cover.
    app.advance(1);
    context.notifications().deliverNativeNotification("PLAY_VIDEO_BEGIN", std::string("{}"));
    EXPECT_FALSE(shown("Image_mbl")) << "no waiting for the 5 s fallback";
}

TEST_F(RoomLayerTest, TheDetailButtonOpensTheDollsDetailAboveTheControls) {
    open();
    app.tap("Button_detail");
    NodePtr detail;
    // Walks the room's direct children rather than searching in depth, because the point is whose
    // child the detail is. Its z-order of 100 is what places it above the controls.
    for (const NodePtr& child : room->children()) {
        if (child->name() == goodDetail::kName)
            detail = child;
    }
    ASSERT_TRUE(detail) << "the detail is the room's own child";
    EXPECT_EQ(detail->localZOrder(), 100);
}

// The player's picture in the top bar: downloaded when there is an address, the local
// picture otherwise, and either way cut to the round stencil.
TEST_F(RoomLayerTest, TheAvatarIsDownloadedOrLocalAndAlwaysCutToTheStencil) {
    for (const char* url : {"", "https://pictures.example/me.png"}) {
        SCOPED_TRACE(url);
        preferences->setString("WechatIconurl", url);
        // Clears the native records before each opening, so the downloads counted below belong to
        // this pass.
        native.clearRecords();
        open();
        Node* head = WidgetLookup::findNode(*room, "Panel_head");
        auto* clip = dynamic_cast<StencilClipNode*>(WidgetLookup::findNode(*head, "avatarClip"));
        ASSERT_TRUE(clip);
        auto* stencil = dynamic_cast<ImageView*>(clip->stencil().get());
        ASSERT_TRUE(stencil);
        EXPECT_EQ(stencil->pictureName(), "DollRoom/case_head.png");
        // The stencil takes the size of the head panel, and the picture is centred in the same
        // panel, so the cut circle and the picture line up whatever size the layout gives it.
        EXPECT_EQ(stencil->contentSize(), head->contentSize());
        ASSERT_EQ(clip->children().size(), 1u);
        const NodePtr& avatar = clip->children()[0];
        EXPECT_EQ(avatar->position(),
                  (Vec2{head->contentSize().width / 2, head->contentSize().height / 2}));
        if (std::string(url).empty()) {
            EXPECT_TRUE(native.downloads().empty());
            auto* local = dynamic_cast<ImageView*>(avatar.get());
            ASSERT_TRUE(local);
            EXPECT_EQ(local->pictureName(), "doll_img/touxiang.png");
            EXPECT_EQ(local->contentSize(), head->contentSize());
        } else {
            ASSERT_EQ(native.downloads().size(), 1u);
            const auto& call = native.downloads()[0];
            EXPECT_EQ(call.name, url);
            EXPECT_EQ(call.placeholder, "Image/PhotoLoading.png");
            EXPECT_EQ(call.index, 10);
            EXPECT_EQ(call.height, head->contentSize().height);
            EXPECT_EQ(call.width, head->contentSize().width);
            EXPECT_EQ(call.mode, 0);
            // The downloaded picture has to be added beneath the clipping node. With the panel as
            // its parent it would appear uncut.
            EXPECT_EQ(call.parent.lock().get(), clip);
        }
        room->removeFromParent();
    }
}

// The list's content is as tall as its lines need: the oldest line, however tall, is never
// cut off at the top once every line has moved up.
TEST_F(RoomLayerTest, TheChatContentHoldsEveryLineWhole) {
    open();
    // More lines than the list shows, the oldest a tall one: scrolled to the top, it must
    // still show whole.
    deliver(
        roomMessage("PLAYER_CHAT", {{"chatText", std::string(80, 'a') + "一句很长很长的开场白"}}));
    for (int i = 0; i < 15; ++i)
        deliver(roomMessage("PLAYER_CHAT", {{"chatText", "第" + std::to_string(i) + "句"}}));
    // Gives the lines time to finish moving up before their positions are read.
    app.advance(0.4);
    auto* list = static_cast<ScrollView*>(WidgetLookup::findNode(*room, "ScrollView_1"));
    const Node& content = list->innerContainer();
    // A precondition of the test: if the lines fitted into the view without scrolling, the
    // comparison below would prove nothing.
    ASSERT_GT(content.contentSize().height, list->contentSize().height) << "the list scrolls";
    // The content's upper edge in world coordinates, where y grows upwards. A line whose top lies
    // higher than this could not be scrolled fully into view.
    const float contentTop = content.convertToWorldSpace({0, content.contentSize().height}).y;
    Node* oldest = chatLines()[0];
    EXPECT_GT(oldest->contentSize().height, 40.0f) << "the first line wraps";
    for (Node* line : chatLines()) {
        const float top = line->convertToWorldSpace({0, line->contentSize().height}).y;
        EXPECT_LE(top, contentTop + 0.01) << static_cast<Text*>(line)->string();
    }
}

TEST_F(RoomLayerTest, EveryCountedTapOfTheRoomIsCounted) {
    // Pairs each analytics event with the action that should cause it. The actions take the
    // fixture as an argument, so the table can be built before any room is open.
    const std::pair<const char*, std::function<void(RoomLayerTest&)>> cases[] = {
        {"StartCatch", [](RoomLayerTest& t) { t.app.tap("Button_start"); }},
        {"ChargeInCatch", [](RoomLayerTest& t) { t.app.tap("Button_gold"); }},
        {"ClickChat", [](RoomLayerTest& t) { t.app.tap("Button_chat"); }},
        {"CatchAgain", [](RoomLayerTest& t) { t.room->restart(); }},
    };
    for (const auto& [event, act] : cases) {
        SCOPED_TRACE(event);
        open();
        // Done after opening and before the action, so that events sent while the room opens are
        // not counted.
        native.clearRecords();
        act(*this);
        const std::string line = std::string(R"({"eventId" : ")") + event + "\"}";
        // Exactly one: zero means the tap is not reported, and two that it is reported on two
        // paths.
        EXPECT_EQ(
            std::count(native.analyticsEvents().begin(), native.analyticsEvents().end(), line), 1);
        room->removeFromParent();
        app.advance(1);
    }
}

TEST_F(RoomLayerTest, TheChatInputTakesUpToAHundredCharacters) {
    for (TargetPlatform platform : {TargetPlatform::ios, TargetPlatform::android}) {
        // Set before the room opens, as the platform decides which way the chat request travels to
        // the native layer.
        context.session().setTargetPlatform(platform);
        native.clearRecords();
        open();
        app.tap("Button_chat");
        std::string param;
        if (platform == TargetPlatform::android) {
            // As a native command inside the envelope.
            for (const std::string& command : native.commands()) {
                if (command.find("SHOW_KIVO_TEXT_VIEW") != std::string::npos)
                    param = command;
            }
            const size_t start = param.find("'nativeParam':");
            ASSERT_NE(start, std::string::npos) << param;
            // The marker is 14 characters long, so the value starts at start + 14. Taking 15 off
            // the remaining length also drops the envelope's last character, its closing brace,
            // and leaves just the inner object.
            param = param.substr(start + 14, param.size() - start - 15);
        } else {
            ASSERT_EQ(native.callsTo("SHOW_KIVO_TEXT_VIEW").size(), 1u);
            param = native.callsTo("SHOW_KIVO_TEXT_VIEW")[0].param;
        }
        const json request = json::parse(param);
        EXPECT_EQ(request["textLimitCount"], 100) << param;
        room->removeFromParent();
    }
}

TEST_F(RoomLayerTest, ALongChatLinePushesTheEarlierOnesUpByItsHeight) {
    open();
    deliver(roomMessage("PLAYER_CHAT", {{"chatText", "短"}}));
    app.advance(0.4);
    Node* first = chatLines()[0];
    // Measured after the first line has settled, so the later difference is caused by the second
    // line alone.
    const float before = first->convertToWorldSpace({0, 0}).y;
    deliver(
        roomMessage("PLAYER_CHAT", {{"chatText", std::string(60, 'a') + "很长很长很长的一句话"}}));
    app.advance(0.4);
    Node* second = chatLines()[1];
    const float height = second->contentSize().height;
    // Makes sure the second line really takes more than one row. With two lines of equal height, a
    // list that always moved by one fixed step would pass as well.
    EXPECT_GT(height, first->contentSize().height * 1.5f) << "the long line wraps";
    // World coordinates: the room's layout is scaled by 2.
    EXPECT_NEAR(first->convertToWorldSpace({0, 0}).y - before, 2 * height, 0.01);
    // The newest line sits at the bottom of the list, 7 above the content's bottom.
    auto* list = static_cast<ScrollView*>(WidgetLookup::findNode(*room, "ScrollView_1"));
    EXPECT_NEAR(second->convertToWorldSpace({0, 0}).y - list->convertToWorldSpace({0, 0}).y, 2 * 7,
                0.01);
}

TEST_F(RoomLayerTest, OnlyTheFirstResultAfterTheDropCounts) {
    open();
    // A result before any drop belongs to nobody's round here, so it must report neither success
    // nor failure.
    deliver(roomMessage("PLAY_RESULT", {{"exraJson", R"({"playResult":"T"})"}}));
    EXPECT_TRUE(native.analyticsEvents().empty() ||
                native.analyticsEvents().back().find("Catch") == std::string::npos);
    // Stands in for the drop, which in a played round puts the room into this waiting state. The
    // first result clears it again, which is why the second one below adds no event.
    room->setWaitingResult(true);
    deliver(roomMessage("PLAY_RESULT", {{"exraJson", R"({"playResult":"T"})"}}));
    EXPECT_FALSE(room->isWaitingResult());
    EXPECT_EQ(native.analyticsEvents().back(), R"({"eventId" : "CatchSuccess"})");
    const size_t events = native.analyticsEvents().size();
    deliver(roomMessage("PLAY_RESULT", {{"exraJson", R"({"playResult":"F"})"}}));
    EXPECT_EQ(native.analyticsEvents().size(), events);
}

// The leave question as the room sees it: a dialog whose confirmation the test presses.
struct DialogStandIn {
    std::vector<std::string> questions;
    std::function<void()> confirm;
    void install(AppContext& context) {
        context.screens().addDialog(
            roomLayer::kAlertScreen,
            [this](AppContext&, const std::string& text, std::function<void()> onConfirm) {
                questions.push_back(text);
                confirm = std::move(onConfirm);
                auto dialog = Node::create();
                dialog->setName("NormalAlertLayer");
                return dialog;
            });
    }
};

// Reads the words from the traced requests, in the order they were sent, and passes over other
// endpoints and bodies without a command type.
std::vector<std::string> dollCommands(const RoomApp& app) {
    std::vector<std::string> words;
    for (const auto& line : app.traces.of("request")) {
        if (line["endpoint"] != "dollCommand.json")
            continue;
        const std::string body = line["body"];
        // The marker is 15 characters long, and the word runs from there to the next quote. For
        // 'commandType':'LEFT' the length is the closing quote's position minus at minus 15, which
        // is 4.
        const size_t at = body.find("'commandType':'");
        if (at != std::string::npos)
            words.push_back(body.substr(at + 15, body.find('\'', at + 15) - at - 15));
    }
    return words;
}

TEST_F(RoomLayerTest, LeavingDuringARoundDropsTheClawOnceThenLeaves) {
    struct Case {
        bool droppedBefore;
        size_t catches;
    };
    // One CATCH is expected in both rows: leaving drops the claw for a player who has not done so,
    // and must not drop it again for one who has.
    for (const Case& c : std::vector<Case>{{false, 1}, {true, 1}}) {
        SCOPED_TRACE(c.droppedBefore);
        RoomApp fresh;
        DialogStandIn dialog;
        dialog.install(fresh.context);
        fresh.open();
        fresh.app.tap("Button_start");
        fresh.reply("startGame.json", R"({"success":true})");
        fresh.app.advance(2.5);  // past the count-in
        if (c.droppedBefore)
            fresh.app.tap("Button_catch");
        fresh.app.tap("Button_close");
        ASSERT_EQ(dialog.questions,
                  std::vector<std::string>{"抓取还没有完全结束，你确定要退出吗？"});
        dialog.confirm();
        std::vector<std::string> words = dollCommands(fresh);
        EXPECT_EQ(std::count(words.begin(), words.end(), "CATCH"), static_cast<long>(c.catches));
        EXPECT_TRUE(fresh.room->isWaitingResult());
        // 0.1 s is just before the lobby starts to slide back and 0.15 s just after. The further
        // 0.35 s covers the slide, at whose end the native layer is told that the room was left.
        fresh.app.advance(0.1);
        EXPECT_FALSE(fresh.lobby->isVisible());
        fresh.app.advance(0.05);
        EXPECT_TRUE(fresh.lobby->isVisible()) << "the lobby slides back 0.12 s after the answer";
        fresh.app.advance(0.35);
        EXPECT_EQ(fresh.commandsNamed("EXIT_ROOM").size(), 1u);
        // The queue is not left when the player goes during a round.
        EXPECT_EQ(fresh.requestsTo("leftGameQueue.json"), 0u);
    }
}

TEST_F(RoomLayerTest, TheFingerGuideShowsUntilTheFirstCameraSwitch) {
    open();
    ASSERT_TRUE(WidgetLookup::findNode(*room, "fingerGuide"));
    app.tap("Button_change");
    EXPECT_FALSE(WidgetLookup::findNode(*room, "fingerGuide"));
    EXPECT_TRUE(preferences->getBool("isGuidedCamera"));
    // A second app with the flag stored before the room opens shows that the guide is kept away by
    // the preference and not by something the first room remembers.
    RoomApp again;
    again.preferences->setBool("isGuidedCamera", true);
    again.open();
    EXPECT_FALSE(WidgetLookup::findNode(*again.room, "fingerGuide"));
}

TEST_F(RoomLayerTest, AWholeRoundFromStartToTheResultCard) {
    // 45 coins at 20 a play buy two rounds: 45 - 20 = 25, then 25 - 20 = 5, which is too little
    // for the third start at the end.
    preferences->setString("crystal", "45");
    open();
    app.tap("Button_start");
    reply("startGame.json", R"({"success":true})");
    ASSERT_TRUE(WidgetLookup::findNode(*room, "opertionLayer"));
    app.advance(2.5);
    // The arrow keys steer like the buttons: one command at once, then every 0.2 s.
    app.keyDown(Key::Right);
    // The key sends at 0, 0.2 and 0.4 s; the next command would be due at 0.6 s, so half a second
    // gives three.
    app.advance(0.5);
    app.keyUp(Key::Right);
    app.keyDown(Key::Space);
    app.keyUp(Key::Space);
    EXPECT_EQ(dollCommands(*this), (std::vector<std::string>{"RIGHT", "RIGHT", "RIGHT", "CATCH"}));
    EXPECT_TRUE(shown("Panel_cover_catching"));

    deliver(roomMessage("PLAY_RESULT", {{"exraJson", R"({"playResult":"F","saleQualify":1})"}}));
    Node* card = WidgetLookup::findNode(*room, "resultLayer");
    ASSERT_TRUE(card);
    EXPECT_EQ(native.analyticsEvents().back(), R"({"eventId" : "CatchFail"})");

    // Play again with too few coins (25 left, 20 a play: one more round, then none).
    app.tap("Button_ok");
    ASSERT_EQ(requestsTo("startGame.json"), 2u);
    reply("startGame.json", R"({"success":true})");
    EXPECT_EQ(pref("crystal"), "5");
    app.advance(2.5);
    app.tap("Button_catch");
    // A won round shows the win effect, where the lost one before went straight to the card with
    // its sale offer. Both kinds of card carry the same Button_ok for playing again.
    deliver(roomMessage("PLAY_RESULT", {{"exraJson", {{"playResult", "T"}}}}));
    ASSERT_TRUE(WidgetLookup::findNode(*room, "winEffect"));
    std::vector<std::string> lack;
    context.notifications().addObserver("LACK_OF_MONEY",
                                        [&](const NotificationParam&) { lack.push_back("lack"); });
    // With 5 coins left the room posts LACK_OF_MONEY, sends no third start request and gives up
    // its place in the queue. The card closes and the bar under the video returns, as after a
    // finished round.
    app.tap("Button_ok");
    EXPECT_EQ(lack.size(), 1u);
    EXPECT_EQ(requestsTo("startGame.json"), 2u);
    EXPECT_EQ(requestsTo("leftGameQueue.json"), 1u);
    EXPECT_FALSE(room->isGaming());
    EXPECT_TRUE(shown("Panel_bottom"));
    EXPECT_FALSE(WidgetLookup::findNode(*room, "resultLayer"));
}

TEST_F(RoomLayerTest, ARechargeShowsTheStoredBalance) {
    open();
    preferences->setString("crystal", "120");
    context.notifications().postObserver("REFRESH_ROOM_CRYSTAL");
    EXPECT_EQ(text("Text_goldnum").string(), "120");
    preferences->setString("crystal", "");
    context.notifications().postObserver("REFRESH_ROOM_CRYSTAL");
    EXPECT_EQ(text("Text_goldnum").string(), "0");
}

// --- Win gauge, the machine's day and the signal badge ----------------------------------

std::string gaugeReply(int losses, int guaranteeAt, int wins = 1, int rounds = 4) {
    return json{{"success", true},
                {"winGauge", {{"losses", losses}, {"guaranteeAt", guaranteeAt}}},
                {"todayWins", wins},
                {"todayRounds", rounds}}
        .dump();
}

class RoomFairTest : public RoomLayerTest {
  protected:
    float gaugeFillWidth() {
        // The filled part is drawn through a clip, so the clip's width is the gauge's reading: 0
        // with no losses and 130 once the next round is certain.
        return WidgetLookup::findNode(*room, "gaugeFillClip")->contentSize().width;
    }
    // One round as a player plays it: the start, the count-in, the drop, the server's
    // result on the card, and the card's stop button.
    void playRound(bool win) {
        // Refilled before each start, because a play costs 20 and the tests play several rounds in
        // a row without buying coins.
        preferences->setString("crystal", "20");
        app.tap("Button_start");
        reply("startGame.json", R"({"success":true})");
        app.advance(2.5);  // the count-in
        EXPECT_FALSE(shown("Panel_bottom")) << "the bar under the video hides during a round";
        EXPECT_FALSE(shown("Panel_gauge"));
        app.tap("Button_catch");
        EXPECT_TRUE(shown("Panel_cover_catching"));
        deliver(roomMessage("PLAY_RESULT", {{"exraJson", {{"playResult", win ? "T" : "F"}}}}));
        // An ASSERT in a helper ends the helper alone; the calling test goes on with its next
        // check.
        ASSERT_TRUE(WidgetLookup::findNode(*room, "resultLayer"));
        app.tap("Button_no");
        app.frame();
        EXPECT_FALSE(WidgetLookup::findNode(*room, "resultLayer"));
        EXPECT_FALSE(room->isGaming());
    }
};

TEST_F(RoomFairTest, TheGaugeIsAskedAtTheStartAndAfterEveryResultAndFollowsTheLosses) {
    open();
    EXPECT_EQ(lastBody("queryWinGauge.json"),
              "requestData={'userToken':'***', 'machineId':'2001'}");
    // Nothing shows before the server has answered.
    EXPECT_FALSE(shown("Panel_gauge"));
    EXPECT_FALSE(shown("todayPill"));

    reply("queryWinGauge.json", gaugeReply(0, 3, 1, 4));
    EXPECT_TRUE(shown("Panel_gauge"));
    EXPECT_EQ(text("gaugeText").string(), "再抓 3 次必中");
    EXPECT_FLOAT_EQ(gaugeFillWidth(), 0);
    EXPECT_EQ(text("todayText").string(), "今日抓中 1/4");

    struct Step {
        bool win;
        int losses;
        const char* text;
        float width;
    };
    // With a guarantee after 3 losses the text counts 3 minus the losses and the width is 130
    // times losses / 3, so 2 losses give "1" and about 86.7. At 3 losses the wording changes, and
    // a win empties the gauge.
    const Step steps[] = {{false, 1, "再抓 2 次必中", 130.0f / 3},
                          {false, 2, "再抓 1 次必中", 260.0f / 3},
                          {false, 3, "下一局必中", 130.0f},
                          {true, 0, "再抓 3 次必中", 0.0f}};
    int rounds = 4;
    for (const Step& step : steps) {
        playRound(step.win);
        // The counter starts at 4 rounds, so the first step expects 4 - 2 = 2 requests: one from
        // opening the room and one after the result. Each further round adds one.
        EXPECT_EQ(requestsTo("queryWinGauge.json"), static_cast<size_t>(rounds - 2));
        ++rounds;
        // The counter has already been raised, so the replies report 5 to 8 rounds. The winning
        // step also reports a second win, which gives the 2/8 checked after the loop.
        reply("queryWinGauge.json", gaugeReply(step.losses, 3, step.win ? 2 : 1, rounds));
        EXPECT_EQ(text("gaugeText").string(), step.text) << step.losses;
        EXPECT_FLOAT_EQ(gaugeFillWidth(), step.width) << step.losses;
        EXPECT_TRUE(shown("Panel_gauge"));
    }
    EXPECT_EQ(text("todayText").string(), "今日抓中 2/8");
    EXPECT_EQ(requestsTo("queryMachine.json"), 1u);
}

TEST_F(RoomFairTest, NoGuaranteeHidesTheGaugeAndAFailedAskHidesItWithoutAToast) {
    open();
    // Without a guarantee there is nothing to fill, but the day's figures do not depend on it, so
    // their pill stays.
    reply("queryWinGauge.json", gaugeReply(2, 0));
    EXPECT_FALSE(shown("Panel_gauge"));
    EXPECT_TRUE(shown("todayPill"));

    playRound(false);
    reply("queryWinGauge.json", gaugeReply(1, 3));
    EXPECT_TRUE(shown("Panel_gauge"));
    // Taken before the two failures, a refusal by the server and an HTTP 500. The count must be
    // the same after both, as the gauge is an extra whose failure is no news to the player.
    const size_t shownToasts = toasts().size();
    playRound(false);
    reply("queryWinGauge.json", R"({"success":false,"resultDesc":"no machine with id 2001"})");
    EXPECT_FALSE(shown("Panel_gauge"));
    EXPECT_FALSE(shown("todayPill"));
    playRound(false);
    reply("queryWinGauge.json", "", 500);
    EXPECT_FALSE(shown("Panel_gauge"));
    // The room goes on as without the gauge: no toast, the start button still there.
    EXPECT_EQ(toasts().size(), shownToasts);
    EXPECT_TRUE(shown("Button_start"));
}

TEST_F(RoomFairTest, TheBadgeShowsTheCommandsRoundTripOnTheAppsClockAndTracesIt) {
    open();
    app.tap("Button_start");
    reply("startGame.json", R"({"success":true})");
    app.advance(2.5);  // the count-in
    auto* controls = static_cast<opertionLayer*>(WidgetLookup::findNode(*room, "opertionLayer"));
    ASSERT_NE(controls, nullptr);
    EXPECT_FALSE(shown("lagBadge"));

    // Sent now, answered 86 ms later on the app's clock.
    controls->pressDirection(Direction::left);
    controls->releaseDirection();
    app.advance(0.086);
    http.respond(pending("dollCommand.json"), 200, R"({"success":true})");
    app.frame(0);
    EXPECT_TRUE(shown("lagBadge"));
    EXPECT_EQ(text("lagText").string(), "86ms");
    EXPECT_EQ(static_cast<ImageView&>(app.require("lagIcon")).pictureName(),
              "DollRoom/lag_good.png");
    const auto lines = traces.of("lag");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["endpoint"], "dollCommand.json");
    EXPECT_EQ(lines[0]["command"], "LEFT");
    EXPECT_EQ(lines[0]["ms"], 86);
    // The trace line holds the single round trip as ms and the badge's figure as shownMs. They
    // agree for the first sample and differ later, when the badge shows a mean.
    EXPECT_EQ(lines[0]["shownMs"], 86);

    // Two slow ones: the mean of the three, (86 + 400 + 400) / 3 = 295, turns it red.
    for (int i = 0; i < 2; ++i) {
        // Keeps the commands at least 0.2 s apart, the interval at which a held key repeats.
        app.advance(0.2);
        controls->pressDirection(Direction::up);
        controls->releaseDirection();
        app.advance(0.4);
        http.respond(pending("dollCommand.json"), 200, R"({"success":true})");
        app.frame(0);
    }
    EXPECT_EQ(text("lagText").string(), "295ms");
    EXPECT_EQ(static_cast<ImageView&>(app.require("lagIcon")).pictureName(),
              "DollRoom/lag_poor.png");
    EXPECT_EQ(traces.of("lag").back()["ms"], 400);

    // A failed command times nothing; the drop is no direction.
    app.advance(0.2);
    controls->pressDirection(Direction::right);
    controls->releaseDirection();
    http.respond(pending("dollCommand.json"), 200, R"({"success":false,"resultDesc":"x"})");
    app.frame(0);
    // Still the three lines of the answered moves: a refused command adds no sample to the trace
    // or the mean.
    EXPECT_EQ(traces.of("lag").size(), 3u);

    // The last command's reply may come once the round is over and the controls have gone:
    // the room still shows it.
    app.advance(0.2);
    controls->pressDirection(Direction::down);
    controls->releaseDirection();
    controls->doCatch();
    // The drop was sent after the move, and both are open; the older one is answered first. It is
    // handled by the frame after gameOver(), when the controls no longer exist, so the room itself
    // has to receive the answer.
    http.respond(pending("dollCommand.json"), 200, R"({"success":true})");  // the move
    room->gameOver();
    app.frame(0);
    ASSERT_FALSE(WidgetLookup::findNode(*room, "opertionLayer"));
    EXPECT_EQ(traces.of("lag").size(), 4u);
    // The downward direction goes to the server as FRONT, so the trace shows that word.
    EXPECT_EQ(traces.of("lag").back()["command"], "FRONT");
    http.respond(pending("dollCommand.json"), 200, R"({"success":true})");  // the drop
    app.frame(0);
    EXPECT_EQ(traces.of("lag").size(), 4u);
}

// The widest figure the badge can show, a reply after the server has given up, stays inside
// its pill, and the pill on the screen and clear of the machine's day beside it.
TEST_F(RoomFairTest, TheWidestBadgeFigureFitsItsPill) {
    open();
    app.tap("Button_start");
    reply("startGame.json", R"({"success":true})");
    app.advance(2.5);
    auto* controls = static_cast<opertionLayer*>(WidgetLookup::findNode(*room, "opertionLayer"));
    ASSERT_NE(controls, nullptr);
    controls->pressDirection(Direction::left);
    controls->releaseDirection();
    // 12 s is 12000 ms, more than the four digits the badge has room for, so it shows the capped
    // text ">9999ms".
    app.advance(12);
    http.respond(pending("dollCommand.json"), 200, R"({"success":true})");
    app.frame(0);
    ASSERT_EQ(text("lagText").string(), ">9999ms");
    // Edges are compared in world coordinates, because the nodes have different parents and their
    // own positions cannot be set against each other. 750 is the width of the screen, as in the
    // rendered picture below.
    auto right = [](Node& node) {
        return node.convertToWorldSpace({node.contentSize().width, 0}).x;
    };
    auto left = [](Node& node) { return node.convertToWorldSpace({0, 0}).x; };
    Node& pill = app.require("lagBadge");
    EXPECT_LE(right(app.require("lagText")), right(pill));
    EXPECT_LE(right(pill), 750);
    Node* today = WidgetLookup::findNode(*room, "todayPill");
    ASSERT_NE(today, nullptr);
    EXPECT_LE(right(*today), left(pill));
}

TEST_F(RoomFairTest, RepliesAfterTheRoomClosedReachNobody) {
    open();
    app.tap("Button_start");
    reply("startGame.json", R"({"success":true})");
    app.advance(2.5);
    auto* controls = static_cast<opertionLayer*>(WidgetLookup::findNode(*room, "opertionLayer"));
    ASSERT_NE(controls, nullptr);
    controls->pressDirection(Direction::left);
    controls->releaseDirection();
    // Both requests are looked up while the room is alive, to be answered after it has gone.
    const size_t command = pending("dollCommand.json");
    const size_t gauge = pending("queryWinGauge.json");
    std::weak_ptr<roomLayer> watch = room;
    // Leaving the parent and resetting the fixture's pointer release the two known owners. The
    // weak pointer then confirms that nothing else, such as an open request, keeps the room alive.
    room->removeFromParent();
    room.reset();
    app.frame();
    ASSERT_TRUE(watch.expired());
    http.respond(command, 200, R"({"success":true})");
    http.respond(gauge, 200, gaugeReply(1, 3));
    app.frame();
    EXPECT_TRUE(traces.of("lag").empty());
}

// The room with its gauge, the machine's day and the badge, kept for people to look at.
TEST_F(RoomFairTest, TheGaugeAndTheBadgeLookLikeTheRoom) {
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "RoomFair";
    std::filesystem::create_directories(folder);
    auto renderer = Renderer::createHeadless({750, 1334});
    open();
    reply("queryWinGauge.json", gaugeReply(2, 3, 3, 12));
    // Feeds the badge a round trip of 180 ms directly, which makes it appear without playing a
    // round; a round would hide the gauge that the picture is meant to show.
    room->directionAnswered("LEFT", 0.180);
    // Past the five-second fallback, so the video's cover is no longer in the picture.
    app.advance(5.1);
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "idle.png").string());
    TexturePtr frame = renderer->readFrame();
    // Two thirds of the gauge are filled (pink to yellow), the last third is the groove.
    const Vec2 track = WidgetLookup::findNode(*room, "gaugeTrack")->convertToWorldSpace({0, 4});
    const Color4B filled =
        frame->pixelAt(static_cast<int>(track.x + 40), static_cast<int>(1334 - track.y));
    EXPECT_GT(filled.r, 230);
    const Color4B empty =
        frame->pixelAt(static_cast<int>(track.x + 240), static_cast<int>(1334 - track.y));
    EXPECT_LT(empty.r, 200);
}

}  // namespace
}  // namespace pelora::test
