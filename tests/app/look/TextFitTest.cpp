// Every registered screen, and every card a screen opens over itself, filled with the
// longest texts it can show, keeps each text inside its box (the rules are in TextFit.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "src/AppScreens.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/views/DollMain/BannerInfo/BannerInfoLayer.h"
#include "src/app/views/DollMain/GoodDetail/GoodDetail.h"
#include "src/app/views/DollMain/LastRound/LastRoundLayer.h"
#include "src/app/views/DollMain/Room/RoomLayer.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/common/AppFixture.h"
#include "tests/app/look/ScreenApp.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"
#include "tests/support/TextFit.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// The longest values the app takes in: a WeChat nickname at its 16 characters, balances
// and counts of seven digits, a chat line at its 100-character limit.
const std::string kLongName = "桃花朵朵开心抓娃娃的小可爱大赢家";
const std::string kLongDoll = "超大号粉红色蜂蜜小熊抱枕公仔限定";
const std::string kManyCoins = "9999999";
// Builds a text of exactly `characters` characters by repeating an eight-character pattern. Its
// characters take three bytes each in UTF-8, so the piece for i starts at byte (i % 8) * 3: for i
// = 9 that is byte 3, the second character. chatLineOf(100) is 300 bytes, twelve whole patterns
// and the first four characters of the next. A pattern character of another byte length would be
// cut in its middle.
std::string chatLineOf(size_t characters) {
    std::string out;
    const std::string pattern = "冲呀抓到了好开心";
    for (size_t i = 0; i < characters; ++i)
        out += pattern.substr((i % 8) * 3, 3);
    return out;
}

// A signed-in app with every screen registered, the packaged layouts, pictures and
// catalogue, scripted replies and the longest values in the preferences.
class TextFitApp : public ScreenApp {
  public:
    // The name and the coins are stored before openLobby() draws its frame, so nothing is laid out
    // with shorter values first.
    TextFitApp() : ScreenApp("text-fit") {
        loadScreens();
        signInAs(kLongName);
        preferences->setString("crystal", kManyCoins);
        openLobby(0, 1334);
    }

    // A scene takes the place of the running one; any other node is added to host at order 10. A
    // null screen is a failure that returns from show() alone, so the lambda that called it still
    // runs on.
    void show(const NodePtr& screen) {
        ASSERT_TRUE(screen);
        if (auto scene = std::dynamic_pointer_cast<Scene>(screen))
            app.director().replaceScene(scene);
        else
            host->addChild(screen, 10);
        // Lets what the screen starts on opening move on before a case taps it or the check
        // measures it.
        app.advance(1);
    }
    // Plays a message from the native side and draws a frame, so that the texts it changes are in
    // the scene before the next step.
    void deliver(const std::string& notification, const std::string& payload) {
        context.notifications().deliverNativeNotification(notification, payload);
        app.frame();
    }

    // Hides the inherited two-argument shot(), so the call must stay qualified: a plain shot()
    // would find this one-argument version and not compile.
    void shot(const std::string& name) { AppFixture::shot("TextFit", name + ".png"); }
};

// Makes the JSON text of a room message from the long nickname. With type "PLAYER_CHAT" and a
// "chatText" in `more` the result has five members.
std::string roomMessage(const std::string& type, json more) {
    json m = {{"action", "NOTIFICATION"},
              {"messageType", type},
              {"nickName", kLongName},
              {"senderUserId", "20002"}};
    // Members of `more` are merged at the top level and win over those above. It has to be a JSON
    // object, since update() throws on anything else.
    m.update(more);
    return m.dump();
}

// The status here is FREE; openRoom() then answers the machine query with WORK.
const json kRoomRecord = {{"name", kLongDoll},
                          {"img", "doll_bear"},
                          {"takeCry", 9999},
                          {"machStatus", "FREE"},
                          {"machineModel", {{"machineId", 2001}, {"machineStatus", "FREE"}}},
                          {"crystalNum", 9999}};

// One way to fill a screen. `name` is the key fillerOf() searches by and becomes part of the
// test's name; `fill` must leave the screen shown, because the test measures whatever is in the
// scene when it returns.
struct Case {
    const char* name;
    std::function<void(TextFitApp&)> fill;
};

// The room with every counter at its largest and a screenful of the longest chat lines.
void openRoom(TextFitApp& t) {
    t.show(t.context.screens().makeForRecord("roomLayer", t.context, kRoomRecord));
    // The replies follow show(), when the room is there to take them.
    t.replyAll("queryMachine.json", R"({"success":true,"dollMachine":{"machineStatus":"WORK"}})");
    t.replyAll("queryWinGauge.json", json{{"success", true},
                                          {"winGauge", {{"losses", 99}, {"guaranteeAt", 99}}},
                                          {"todayWins", 9999},
                                          {"todayRounds", 9999}}
                                         .dump());
    t.deliver("INIT_ROOM_MEMBER_NUM", "9999999");
    // Each message is 100 characters long and gets a frame of its own through deliver().
    for (int i = 0; i < 6; ++i)
        t.deliver("ON_CMD_MESSAGE_RECEIVED",
                  roomMessage("PLAYER_CHAT", {{"chatText", chatLineOf(100)}}));
    t.app.advance(0.5);
}

// Opens the filled room and finds it again by name among host's children, for the cases that need
// the layer itself. The result is null when there is no such child or it has another type, so the
// cases that call doResult() assert it first.
std::shared_ptr<roomLayer> openRoomLayer(TextFitApp& t) {
    openRoom(t);
    return std::dynamic_pointer_cast<roomLayer>(t.host->getChildByName(roomLayer::kName));
}

// The names must be those of the registry. A registered screen without an entry fails its test,
// while an entry under an unregistered name is never run.
const Case kCases[] = {
    {"UserLayer", [](TextFitApp& t) { t.show(t.context.screens().make("UserLayer", t.context)); }},
    {"ActionRecordLayer",
     [](TextFitApp& t) {
         t.show(t.context.screens().make("ActionRecordLayer", t.context));
         json records = json::array();
         // One record per status, with the result alternating: HOLDING and EXCHANGED are
         // successes, SENT and APPEAL are failures. The ids run from 999999990 to 999999993, so
         // all have nine digits.
         const char* states[] = {"HOLDING", "SENT", "EXCHANGED", "APPEAL"};
         for (int i = 0; i < 4; ++i)
             records.push_back({{"id", 999999990 + i},
                                {"itemId", 7},
                                {"isSuccess", i % 2 ? "FAIL" : "SUCCESS"},
                                {"itemStatus", states[i]},
                                {"time", "2024-12-31 23:59:59"}});
         t.replyAll(
             "queryDollAction.json",
             json{{"success", true}, {"hasNextPage", true}, {"userDollActions", records}}.dump());
     }},
    {"DepositRecordLayer",
     [](TextFitApp& t) {
         t.show(t.context.screens().make("DepositRecordLayer", t.context));
         json details = json::array();
         // One entry per event kind, each with a minus sign before seven digits.
         for (const char* kind : {"DEPOSIT", "GAME", "LUCKY_DRAW", "POSTAGE"})
             details.push_back({{"awardValue", "-9999999"},
                                {"gmtCreate", "2024-12-31 23:59:59"},
                                {"eventType", kind}});
         t.replyAll(
             "queryScoreDetail.json",
             json{{"success", true}, {"hasNextPage", true}, {"scoreDetails", details}}.dump());
     }},
    {"NormalAlertLayer",
     [](TextFitApp& t) {
         t.show(
             t.context.screens().makeDialog("NormalAlertLayer", t.context, chatLineOf(60), [] {}));
     }},
    {"SendDollLayer",
     [](TextFitApp& t) {
         // The text is the 16 characters of the doll's name plus six more, 22 in all.
         t.show(t.context.screens().makeForRecord(
             "SendDollLayer", t.context,
             {{"shipText", kLongDoll + "等99个娃娃"}, {"actionIdList", {101, 102, 103}}}));
         // Fills the rows one after another as a player would: tap, wait, then receive the typed
         // text.
         for (const char* row : {"userNameRow", "phoneRow", "addRow"}) {
             t.app.tap(row);
             t.app.advance(0.6);
             // An eleven-digit number for the phone, 60 characters for the address and the long
             // nickname for the remaining row.
             const std::string text = std::string(row) == "phoneRow" ? "13800138000"
                                      : std::string(row) == "addRow" ? chatLineOf(60)
                                                                     : kLongName;
             // The notification carries the text but no row, so it has to follow the tap on the
             // row that is meant to take it.
             t.context.notifications().postObserver("KIVO_SEND_TEXT",
                                                    json{{"textContent", text}}.dump());
             t.app.frame();
         }
     }},
    {"PostLayer",
     [](TextFitApp& t) {
         t.show(t.context.screens().makeForRecord("PostLayer", t.context, {{"id", 999999999}}));
     }},
    {"AppealConfirm",
     [](TextFitApp& t) {
         t.show(t.context.screens().makeForRecord("AppealConfirm", t.context, {{"id", 999999999}}));
     }},
    {"LackMoneyLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("LackMoneyLayer", t.context)); }},
    {"PayAnotherLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("PayAnotherLayer", t.context)); }},
    {"PromCodeLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("PromCodeLayer", t.context)); }},
    {"InvFriendLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("InvFriendLayer", t.context)); }},
    {"SettingLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("SettingLayer", t.context)); }},
    {"chargeLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("chargeLayer", t.context)); }},
    {"CaptureLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("CaptureLayer", t.context)); }},
    {"roomLayer", [](TextFitApp& t) { openRoom(t); }},
    {"YiYuanLayer",
     [](TextFitApp& t) {
         auto room = openRoomLayer(t);
         // This screen is made for an opener, so a real room has to be open before it.
         t.show(t.context.screens().makeForOpener("YiYuanLayer", t.context, room.get()));
         // From the server time to the expiry is 59 minutes 59 seconds, so a countdown has two
         // digits in both places.
         t.replyAll("queryConsolation.json", json{{"success", true},
                                                  {"serverTime", "2027-03-01 10:00:00"},
                                                  {"consolation",
                                                   {{"actionId", 999999999},
                                                    {"dollId", 1},
                                                    {"dollName", kLongDoll},
                                                    {"price", "9999.99"},
                                                    {"productId", "CONSOLATION"},
                                                    {"expiresAt", "2027-03-01 10:59:59"}}}}
                                                 .dump());
         t.app.advance(0.6);
     }},
    {"MainScene", [](TextFitApp& t) { t.show(t.context.screens().make("MainScene", t.context)); }},
};

// The cards a screen opens over itself, which no registry names.
const Case kCards[] = {
    {"LastRoundCard",
     [](TextFitApp& t) {
         // A doll the catalogue does not know shows the server's name, at its longest.
         t.show(LastRoundLayer::create(t.context, {999, kLongDoll, false, "2024-12-31 23:59:59"}));
     }},
    {"DollDetail",
     [](TextFitApp& t) {
         openRoom(t);
         t.app.tap("Button_detail");
         t.app.advance(0.6);
         // Every detail picture arrives, so the list is laid out and shown.
         for (size_t i = 0; i < t.native.downloads().size(); ++i)
             t.native.postMessage(goodDetail::kPictureMessage);
         // Time passes again after the picture messages, so the check sees the list they bring and
         // not the state before it.
         t.app.advance(0.6);
     }},
    {"ResultCard",
     [](TextFitApp& t) {
         auto room = openRoomLayer(t);
         ASSERT_TRUE(room);
         // Calling the room directly brings up the card without playing a round.
         room->doResult(false, 1);
         t.app.advance(0.6);
     }},
    {"WinResultCard",
     [](TextFitApp& t) {
         auto room = openRoomLayer(t);
         ASSERT_TRUE(room);
         room->doResult(true, 0);
         t.app.advance(0.6);
     }},
    {"BannerDetails",
     [](TextFitApp& t) {
         // One case covers four kinds. Kinds 0, 1 and 2 are measured and removed inside the loop;
         // kind 3 is left in the scene for the test itself.
         for (int touchType : {0, 1, 2, 3}) {
             auto info = BannerInfoLayer::create(t.context, {{"image", "banner.png"},
                                                             {"name", kLongDoll},
                                                             {"intro", chatLineOf(100)},
                                                             {"touchType", touchType}});
             t.show(info);
             // The last kind stays for the picture and the check every case ends with.
             if (touchType == 3)
                 break;
             // The test measures once, after fill returns, so a misfit in an earlier kind would be
             // missed without this check.
             const std::string found = misfitReport(t.app.scene());
             EXPECT_TRUE(found.empty()) << "touchType " << touchType << ":" << found;
             // Without the removal the next kind would be measured together with this one.
             info->removeFromParent();
         }
     }},
};

// What the program registers, read from the same list the program takes, and the cards.
std::vector<std::string> screensToFill() {
    // gtest calls this while it registers the tests, before a fixture exists, so the names come
    // from a local registry and not from an app's context.
    ScreenRegistry registry;
    registerAppScreens(registry);
    std::vector<std::string> names = registry.typeNames();
    // A card must not share its name with a registered screen: gtest needs distinct parameter
    // names, and fillerOf() would return the screen's entry.
    for (const Case& card : kCards)
        names.push_back(card.name);
    return names;
}

// Finds the entry for a name, looking through the screens first and then the cards. The pointer
// leads into the constant tables and stays valid for the whole run; null means that nothing fills
// this name.
const Case* fillerOf(const std::string& name) {
    // The two arrays differ in length and so in type; as spans they can share one loop.
    for (std::span<const Case> table :
         {std::span<const Case>(kCases), std::span<const Case>(kCards)})
        for (const Case& c : table)
            if (name == c.name)
                return &c;
    return nullptr;
}

// gtest builds a new fixture, and with it a new app, for each name, so no screen sees what another
// left behind.
class TextFitTest : public ::testing::TestWithParam<std::string>, protected TextFitApp {};

TEST_P(TextFitTest, EveryShownTextFitsItsBoxWithTheLongestContent) {
    const Case* filler = fillerOf(GetParam());
    // This stops a newly registered screen from going unmeasured: it fails here until it has an
    // entry in kCases.
    ASSERT_NE(filler, nullptr) << "the screen " << GetParam()
                               << " is registered but nothing here fills it";
    filler->fill(*this);
    // Taken before the check, so there is a picture to look at when a text does not fit.
    shot(GetParam());
    const std::string found = misfitReport(app.scene());
    EXPECT_TRUE(found.empty()) << GetParam() << ":" << found;
}

// The name is used unchanged as the test's suffix, so it may hold letters, digits and underscores
// but no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(EveryScreen, TextFitTest, ::testing::ValuesIn(screensToFill()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace pelora::test
