/*
 * Drives the app's main scene from start-up to login screen or lobby without a real server, and
 * checks what comes out on the other side. A test calls start() first, because that builds the
 * scene and sends the configuration request; it then answers requests by endpoint, delivers native
 * notifications or advances the clock, and reads back preferences, toasts, native commands and
 * trace lines. The configuration reply, or the five-second time-out in its place, decides between
 * login screen, guest creation and lobby. The app state sits in the SignInApp base, so tests that
 * walk a table of cases build a fresh one per row to keep stored values and recorded requests
 * apart.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ui/Button.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/dao/ShopDao.h"
#include "src/app/views/DollMain/MainScene/MainScene.h"
#include "tests/app/views/DollMain/SignInApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// The token sits in its own userToken object here, beside the user, whereas the binding reply
// below carries it flat inside the model. The guest test expects gmtCreate back under the
// preference genUsergmtCreate.
const std::string kGuestReply =
    json{{"success", true},
         {"user", {{"userId", "10086"}, {"gmtCreate", "2026-12-01 10:00:00"}}},
         {"userToken", {{"tokenValue", "guest-token-1"}}}}
        .dump();

// The token is a parameter because the outcome depends on it: one that differs from the stored
// token leads to the lobby, an equal one leaves the login screen up.
std::string bindingReply(const std::string& token) {
    return json{{"success", true},
                {"bindingUserModel",
                 {{"userId", "20001"}, {"userToken", token}, {"gmtCreate", "2026-12-02 08:00:00"}}}}
        .dump();
}

// Payload of AUTH_FINISHED. The name, icon address and gender are stored as preferences, and the
// expiration value ends up in both date members of the binding request.
const std::string kProfile = json{{"uid", "desk-uid-7"}, {"expiration", "1767225600"},
                                  {"name", "小桃"},      {"iconurl", "http://127.0.0.1/a.png"},
                                  {"gender", "F"},       {"province", "Zhejiang"}}
                                 .dump();

// Puts an entry of another type before the wanted one and a second crystal entry after it. With
// "37" passed in, a stored balance of 9 would mean the type was ignored, and 1 that the last match
// won instead of the first.
std::string scoresReply(const std::string& crystal) {
    return json{{"success", true},
                {"resultList",
                 {{{"scoreType", "exp"}, {"scoreValue", "9"}},
                  {{"scoreType", "crystal"}, {"scoreValue", crystal}},
                  {{"scoreType", "crystal"}, {"scoreValue", "1"}}}}}
        .dump();
}

// The members of the binding request, read back from its envelope.
json bindingMembers(const std::string& body) {
    // The opening brace belongs to the prefix, so the check also proves that an object follows.
    // The prefix is 13 characters long, and substr(12) steps back onto the brace to leave a
    // complete object for the parser.
    const std::string head = "requestData={";
    EXPECT_TRUE(body.starts_with(head)) << body;
    // With exceptions switched off a malformed body yields a discarded value, so the caller's
    // comparison fails with a readable message instead of the test ending in a throw.
    return json::parse(body.substr(head.size() - 1), nullptr, false);
}

// GoogleTest constructs a new fixture for each TEST_F, so each test begins with its own app,
// preferences and request record. The inheritance lets the bodies use scene, native and http
// without a prefix.
class MainSceneTest : public ::testing::Test, public SignInApp {};

TEST_F(MainSceneTest, BuildsInOrderAndKeepsTheSecretOutOfTheTrace) {
    start();
    // Has to be an ASSERT, since front() on an empty vector is undefined behaviour; the count of
    // three below guards the indexing in the same way.
    ASSERT_FALSE(native.analyticsEvents().empty());
    EXPECT_EQ(native.analyticsEvents().front(), R"({"eventId" : "EnterApp"})");

    const auto sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].name, "SceneOnEnterTransitionFinish");
    EXPECT_EQ(sent[0].param, "{'sceneName':'MainScene'}");
    EXPECT_EQ(sent[1].name, "getWxAppId");
    EXPECT_EQ(sent[1].param, "''");
    EXPECT_EQ(sent[2].name, "SEND_DATA_TO_ANDROID");
    const json keys = json::parse(sent[2].param);
    // Compared after parsing, so the order in which the two members were written does not matter.
    EXPECT_EQ(keys, (json{{"wxAppkey", kAppId}, {"wxSecret", kSecret}}));

    // The handlers exist before the native layer is asked for the ids.
    for (const char* name : {"AUTH_FINISHED", "CANCEL_AUTH_FINISHED", "RECEIVE_WX_APPID"})
        EXPECT_TRUE(context.notifications().hasObserver(name)) << name;
    for (const char* name : {"PAY_FOR_CHARGE", "OPEN_ACTION_RECORD"})
        EXPECT_TRUE(context.notifications().hasObserver(name)) << name;

    EXPECT_EQ(endpoints(), std::vector<std::string>{"getSystemConfig.json"});
    // The body is compared as text because the request format uses single quotes, which a JSON
    // parser would refuse.
    EXPECT_EQ(lastBody("getSystemConfig.json"),
              "requestData={'configId':'', 'configType':'MobileConfig'}");
    // No reply has been given yet, so the flag must still be down. The reconnect button already
    // exists in the bottom layer at this point and is merely hidden; the time-out is what reveals
    // it.
    EXPECT_FALSE(scene->isGetConfig());
    auto bottom = scene->bottomLayer();
    ASSERT_TRUE(bottom);
    EXPECT_FALSE(WidgetLookup::findNode(*bottom, "reconnectBtn")->isVisible());

    // The secret does travel in the native command checked above, but must not reach a trace line.
    // Searching the whole dump of the fields finds it under whatever member name it might appear.
    for (const auto& line : traces.lines)
        EXPECT_EQ(line.fields.dump().find(kSecret), std::string::npos) << line.kind;
}

TEST_F(MainSceneTest, DebugLogFollowsTheStoredFlag) {
    struct Case {
        std::optional<std::string> stored;
        bool on;
    };
    // The flag is stored as text: an absent key and "F" both mean off, and "T" means on.
    for (const Case& c : std::vector<Case>{{std::nullopt, false}, {"F", false}, {"T", true}}) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        SignInApp fresh;
        // The absent case skips the call so that the key really does not exist. The value goes in
        // before start(), because the log lines counted below are those written while starting.
        if (c.stored)
            fresh.preferences->setString("IS_DEBUG_MODE", *c.stored);
        fresh.start();
        EXPECT_EQ(fresh.context.diagnostics().couldPrint(), c.on);
        EXPECT_EQ(fresh.logLines.empty(), !c.on);
    }
}

TEST_F(MainSceneTest, FirstStartAnsweredInTimeShowsTheLoginScreen) {
    struct Case {
        TargetPlatform platform;
        int build;
    };
    // Android always offers the WeChat login, newer build or not; so does an older iOS build.
    for (const Case& c : std::vector<Case>{{TargetPlatform::android, 50},
                                           {TargetPlatform::android, 200},
                                           {TargetPlatform::ios, 50}}) {
        SCOPED_TRACE(c.build);
        SignInApp fresh;
        fresh.setClientVersion(c.build);
        fresh.start(c.platform);
        // One second is well inside the five-second limit, so the reply below arrives in time.
        fresh.app.advance(1.0);
        // Builds 50 and 200 lie on either side of the 100 announced here, which shows that on
        // Android the comparison has no influence on the login screen.
        fresh.reply("getSystemConfig.json", configReply("100"));

        EXPECT_TRUE(fresh.scene->isGetConfig());
        ASSERT_TRUE(fresh.scene->loginLayer());
        EXPECT_EQ(fresh.scene->loginLayer()->name(), "WechatLoginLayer");
        EXPECT_TRUE(fresh.scene->bottomLayer());
        EXPECT_FALSE(fresh.scene->mainLayer());
        EXPECT_EQ(fresh.requestsTo("genUser.json"), 0u);
        EXPECT_EQ(fresh.commandsNamed("NEED_REGISTER_HX").size(), 1u);
        // No token yet: nothing to register for messaging.
        EXPECT_EQ(fresh.requestsTo("hxImOAuth.json"), 0u);

        // The time-out was cancelled by the reply.
        fresh.app.advance(6.0);
        // One second before the reply and six after it make seven, past the five-second mark, so a
        // timer still running would have left its toast here.
        EXPECT_TRUE(fresh.toasts().empty());
    }
}

// Build 200 is above the configured 100 on iOS, the combination that skips the login screen. The
// reply to the configuration request sends genUser.json by itself, and the lobby is built only
// after that request has been answered.
TEST_F(MainSceneTest, NewerIosBuildSignsInAsGuestAndShowsTheLobby) {
    setClientVersion(200);
    start(TargetPlatform::ios);
    reply("getSystemConfig.json", configReply("100"));
    EXPECT_FALSE(scene->loginLayer());
    ASSERT_EQ(requestsTo("genUser.json"), 1u);
    // The body names the desktop platform although the scene was started as iOS: the platform
    // given to start() steers the choice of login, not this member.
    EXPECT_EQ(lastBody("genUser.json"), "requestData={'clientVersion':200, 'platform':'desktop'}");

    reply("genUser.json", kGuestReply);
    EXPECT_EQ(pref("userId"), "10086");
    EXPECT_EQ(pref("userToken"), "guest-token-1");
    EXPECT_EQ(pref("genUsergmtCreate"), "2026-12-01 10:00:00");
    EXPECT_EQ(pref("loginState"), "login");
    // A guest brings no profile, so the scene stores a default name, icon address and gender under
    // the same keys a WeChat login fills.
    EXPECT_EQ(pref("WechatName"), "娃娃");
    EXPECT_EQ(pref("WechatIconurl"), "");
    EXPECT_TRUE(preferences->contains("WechatIconurl"));
    EXPECT_EQ(pref("WechatGender"), "M");

    auto lobby = scene->mainLayer();
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->name(), "mainLayer");
    EXPECT_EQ(lobby->localZOrder(), MainScene::kLobbyZOrder);
    // The session must hold the very same lobby as the scene, not a second one. The bottom layer
    // is checked twice below, through the accessor and among the scene's children, so a forgotten
    // reference and a forgotten node would both show.
    EXPECT_EQ(context.session().mainLayer(), lobby);
    EXPECT_FALSE(scene->bottomLayer());
    EXPECT_EQ(sceneChildrenNamed("bottomLayer"), 0u);
    EXPECT_EQ(requestsTo("queryUserScore.json"), 1u);
    EXPECT_EQ(requestsTo("hxImOAuth.json"), 1u);
    // The recorded body masks the token, so this proves that the request was made in the expected
    // form, not which token it carried.
    EXPECT_EQ(lastBody("hxImOAuth.json"), "requestData={'userToken':'***'}");
    EXPECT_EQ(native.analyticsEvents().back(), R"({"eventId" : "Login"})");

    reply("queryUserScore.json", scoresReply("37"));
    EXPECT_EQ(pref("crystal"), "37");
}

TEST_F(MainSceneTest, AGuestBuildTheGateReadsIsSentAsTheSameNumber) {
    // The gate has always read these as build 200; the request must write them so, or it
    // would send nothing and leave the player with neither a lobby nor a reconnect.
    for (const char* version : {" 200", "+200", "200 ", "200"}) {
        // The quotes in the trace make leading and trailing blanks visible when a case fails.
        SCOPED_TRACE(std::string("'") + version + "'");
        SignInApp fresh;
        // Passed as a string to keep the blanks and the plus sign; the other tests hand over a
        // plain number.
        fresh.setClientVersion(std::string(version));
        fresh.start(TargetPlatform::ios);
        fresh.reply("getSystemConfig.json", configReply("100"));
        ASSERT_EQ(fresh.requestsTo("genUser.json"), 1u);
        EXPECT_EQ(fresh.lastBody("genUser.json"),
                  "requestData={'clientVersion':200, 'platform':'desktop'}");
        fresh.reply("genUser.json", kGuestReply);
        EXPECT_TRUE(fresh.scene->mainLayer());
    }
}

// Without a user the lobby is still built, but the bottom layer stays beneath it. No scores are
// asked for, no messaging is registered, and guest creation is not tried a second time.
TEST_F(MainSceneTest, FailedGuestCreationLeavesTheLobbyOverTheBottomLayer) {
    struct Case {
        const char* what;
        std::string body;
    };
    // A "successful" reply that names no user is no user either.
    for (const Case& c : std::vector<Case>{
             {"server refuses", R"({"success":false,"resultDesc":"busy"})"},
             {"reply without a user", R"({"success":true,"userToken":{"tokenValue":"t"}})"}}) {
        SCOPED_TRACE(c.what);
        SignInApp fresh;
        fresh.setClientVersion(200);
        fresh.start(TargetPlatform::ios);
        fresh.reply("getSystemConfig.json", configReply("100"));
        fresh.reply("genUser.json", c.body);

        auto lobby = fresh.scene->mainLayer();
        ASSERT_TRUE(lobby);
        auto bottom = fresh.scene->bottomLayer();
        ASSERT_TRUE(bottom);
        // Both layers are present at once here, so their z-orders decide which one covers the
        // other.
        EXPECT_GT(lobby->localZOrder(), bottom->localZOrder());
        EXPECT_EQ(fresh.pref("userId"), "");
        EXPECT_EQ(fresh.requestsTo("queryUserScore.json"), 0u);
        EXPECT_EQ(fresh.requestsTo("hxImOAuth.json"), 0u);
        EXPECT_EQ(fresh.requestsTo("genUser.json"), 1u);
    }
}

TEST_F(MainSceneTest, WechatBindingStoresTheUserAndShowsTheLobby) {
    start(TargetPlatform::android);
    reply("getSystemConfig.json", configReply());
    ASSERT_TRUE(scene->loginLayer());

    // The profile is stored as soon as the native login reports back, before the server has
    // answered the binding request; the three preferences are therefore checked ahead of the
    // reply.
    native.deliverNativeNotification("AUTH_FINISHED", kProfile);
    EXPECT_EQ(pref("WechatName"), "小桃");
    EXPECT_EQ(pref("WechatIconurl"), "http://127.0.0.1/a.png");
    EXPECT_EQ(pref("WechatGender"), "F");

    const json members = bindingMembers(lastBody("bindingUser.json"));
    // Shows the renaming from profile to request: uid becomes thirdUid, name thirdName and iconurl
    // thirdPic, while the single expiration value 1767225600 fills both gmtModify and gmtCreate.
    EXPECT_EQ(members, (json{{"thirdUid", "desk-uid-7"},
                             {"gmtModify", "1767225600"},
                             {"gmtCreate", "1767225600"},
                             {"thirdName", "小桃"},
                             {"thirdPic", "http://127.0.0.1/a.png"},
                             {"gender", "F"},
                             {"province", "Zhejiang"}}));

    reply("bindingUser.json", bindingReply("bound-token-1"));
    EXPECT_EQ(pref("userId"), "20001");
    EXPECT_EQ(pref("userToken"), "bound-token-1");
    EXPECT_EQ(pref("loginState"), "login");
    EXPECT_EQ(pref("genUsergmtCreate"), "2026-12-02 08:00:00");
    EXPECT_EQ(toasts(), std::vector<std::string>{"登录成功"});
    EXPECT_EQ(traces.of("toast").back()["type"], "SUCCESS");
    EXPECT_FALSE(scene->loginLayer());
    EXPECT_EQ(sceneChildrenNamed("WechatLoginLayer"), 0u);
    EXPECT_TRUE(scene->mainLayer());
    EXPECT_FALSE(scene->bottomLayer());

    // The lobby's recharge catalogue asks for the bought first-charge packs before the
    // lobby asks for its dolls and, beside them, for a round finished while away.
    const std::vector<std::string> expected{
        "getSystemConfig.json", "bindingUser.json",    "queryNewDetail.json", "queryDoll.json",
        "queryLastRound.json",  "queryUserScore.json", "hxImOAuth.json"};
    // Compares the whole list, so an extra, missing or reordered request fails. The score query
    // and messaging registration come last, after the requests the lobby sends while it is being
    // built.
    EXPECT_EQ(endpoints(), expected);
    for (const auto& line : traces.lines)
        EXPECT_EQ(line.fields.dump().find("bound-token-1"), std::string::npos) << line.kind;
}

// The server returns the token that is already stored. In that case the scene neither stores the
// user id nor shows a toast or the lobby, and the login screen remains.
TEST_F(MainSceneTest, BindingWithTheStoredTokenOnlyRegistersForMessaging) {
    preferences->setString("userToken", "bound-token-1");
    start(TargetPlatform::android);
    reply("getSystemConfig.json", configReply());
    ASSERT_TRUE(scene->loginLayer());
    // Counted beforehand, because a stored token may already have led to a registration when the
    // configuration arrived. The check at the end looks at the increase of one, not at the total.
    const size_t registrations = requestsTo("hxImOAuth.json");

    native.deliverNativeNotification("AUTH_FINISHED", kProfile);
    reply("bindingUser.json", bindingReply("bound-token-1"));

    EXPECT_TRUE(toasts().empty());
    EXPECT_TRUE(scene->loginLayer());
    EXPECT_FALSE(scene->mainLayer());
    EXPECT_EQ(pref("userId"), "");
    EXPECT_EQ(requestsTo("hxImOAuth.json"), registrations + 1);
}

TEST_F(MainSceneTest, FailedOrCancelledLoginKeepsTheLoginScreen) {
    start(TargetPlatform::android);
    reply("getSystemConfig.json", configReply());

    native.deliverNativeNotification("CANCEL_AUTH_FINISHED", "{}");
    EXPECT_TRUE(scene->loginLayer());
    EXPECT_EQ(requestsTo("bindingUser.json"), 0u);

    native.deliverNativeNotification("AUTH_FINISHED", kProfile);
    reply("bindingUser.json", R"({"success":false,"resultDesc":"授权已过期"})");
    // Two toasts in a fixed order: first the reason the server gave, then the scene's own message
    // that the login failed.
    EXPECT_EQ(toasts(), (std::vector<std::string>{"授权已过期", "登录失败"}));
    EXPECT_TRUE(scene->loginLayer());
    EXPECT_EQ(pref("userId"), "");

    // A reply without a model changes nothing and registers nothing.
    native.deliverNativeNotification("AUTH_FINISHED", kProfile);
    reply("bindingUser.json", R"({"success":true})");
    EXPECT_TRUE(scene->loginLayer());
    EXPECT_EQ(requestsTo("hxImOAuth.json"), 0u);
}

TEST_F(MainSceneTest, TimeOutOffersReconnectAndALateFirstReplyCountsAsArrived) {
    start(TargetPlatform::android);
    // 4.9 seconds is just short of the limit and 0.2 more makes 5.1, so the two steps pin the
    // time-out to five seconds from both sides.
    app.advance(4.9);
    EXPECT_TRUE(toasts().empty());
    app.advance(0.2);
    EXPECT_EQ(toasts(), std::vector<std::string>{"请求超时!"});
    EXPECT_EQ(traces.of("toast").back()["type"], "FAILURE");
    EXPECT_EQ(commandsNamed("NEED_REGISTER_HX").size(), 0u);
    EXPECT_FALSE(scene->mainLayer());
    ASSERT_NE(app.findVisible("reconnectBtn"), nullptr);

    // Keeps hold of the first request, so that it can still be answered after the taps have sent
    // newer ones to the same endpoint.
    const size_t first = pending("getSystemConfig.json");
    app.tap("reconnectBtn");
    EXPECT_EQ(app.findVisible("reconnectBtn"), nullptr);
    EXPECT_EQ(requestsTo("getSystemConfig.json"), 2u);
    EXPECT_TRUE(native.effects().empty()) << "the reconnect button plays no click sound";

    // A new timer of its own: it fires 5 seconds after the tap, not before.
    app.advance(4.9);
    EXPECT_EQ(toasts().size(), 1u);
    app.advance(0.2);
    EXPECT_EQ(toasts().size(), 2u);

    // Sends the third request and starts a third timer. Two seconds later the oldest request is
    // answered, and that must count as the arrival even though two newer ones are still open.
    app.tap("reconnectBtn");
    app.advance(2.0);
    replyAt(first, configReply());
    EXPECT_TRUE(scene->isGetConfig());
    EXPECT_TRUE(scene->loginLayer());
    EXPECT_EQ(commandsNamed("NEED_REGISTER_HX").size(), 1u);
    // 2 + 4 = 6 seconds since the last tap, so a timer that was still alive would have added a
    // third toast.
    app.advance(4.0);
    EXPECT_EQ(toasts().size(), 2u) << "the reply cancelled the running timer";

    // The later replies only store their items again.
    reply("getSystemConfig.json", configReply("300"));
    // Answers the last of the three requests. The new version is stored, but the steps that follow
    // the first arrival must not run again, or a second login layer would be stacked on the first.
    reply("getSystemConfig.json", configReply("300"));
    EXPECT_EQ(pref("NEW_BUILD_VERSION"), "300");
    EXPECT_EQ(commandsNamed("NEED_REGISTER_HX").size(), 1u);
    EXPECT_EQ(sceneChildrenNamed("WechatLoginLayer"), 1u);

    // Once the configuration is in, the button asks for nothing more.
    scene->getConfig();
    EXPECT_EQ(requestsTo("getSystemConfig.json"), 3u);
}

// A stored user id is enough for the time-out to open the lobby without any configuration. The
// late reply runs the same steps again, so the register command and score query reach two, while
// the lobby itself must be found and kept at one.
TEST_F(MainSceneTest, KnownUserGetsTheLobbyOnTimeOutAndALateReplyDoesNotBuildASecond) {
    preferences->setString("userId", "20001");
    preferences->setString("userToken", "bound-token-1");
    start(TargetPlatform::ios);
    app.advance(5.01);
    EXPECT_EQ(toasts(), std::vector<std::string>{"请求超时!"});
    EXPECT_EQ(commandsNamed("NEED_REGISTER_HX").size(), 1u);
    ASSERT_TRUE(scene->mainLayer());
    EXPECT_FALSE(scene->bottomLayer());
    EXPECT_EQ(requestsTo("queryUserScore.json"), 1u);
    // Registration for messaging waits for the configuration: none after the time-out, one after
    // the late reply.
    EXPECT_EQ(requestsTo("hxImOAuth.json"), 0u);

    reply("getSystemConfig.json", configReply());
    EXPECT_EQ(commandsNamed("NEED_REGISTER_HX").size(), 2u);
    EXPECT_EQ(sceneChildrenNamed("mainLayer"), 1u);
    EXPECT_EQ(requestsTo("queryUserScore.json"), 2u);
    EXPECT_EQ(requestsTo("hxImOAuth.json"), 1u);
    EXPECT_FALSE(scene->loginLayer());
}

TEST_F(MainSceneTest, ScoresFallBackToZeroOnAFailedFirstRequest) {
    preferences->setString("userId", "20001");
    preferences->setString("userToken", "bound-token-1");
    start();
    reply("getSystemConfig.json", configReply());
    // Fails the request itself instead of answering it with a refusal. The test has stored no
    // balance, so the zero expected below comes from the fallback.
    http.fail(pending("queryUserScore.json"));
    app.frame();
    EXPECT_EQ(pref("crystal"), "0");
}

TEST_F(MainSceneTest, WechatPayOrdersCarryTheIdsOnlyOnceTheyArrived) {
    struct Case {
        const char* what;
        std::optional<std::string> delivered;
        std::string expected;
    };
    const std::string tail = "'appId':'', 'mchId':'', 'type':'WECRYSTAL'}";
    for (const Case& c : std::vector<Case>{
             {"never arrives", std::nullopt, "'appId':'', 'mchId':'', 'type':'WECRYSTAL'}"},
             {"unreadable", "not json", "'appId':'', 'mchId':'', 'type':'WECRYSTAL'}"},
             {"arrives", R"({"appId":"wx0123456789abcdef","partnerId":"1900000109"})",
              "'appId':'wx0123456789abcdef', 'mchId':'1900000109', 'type':'WECRYSTAL'}"}}) {
        SCOPED_TRACE(c.what);
        SignInApp fresh;
        fresh.start();
        if (c.delivered)
            fresh.native.deliverNativeNotification("RECEIVE_WX_APPID", *c.delivered);
        // The order is requested through a separate dao on the same environment, which shows that
        // the ids reach later requests by way of the context and not through the scene. The
        // delivered partnerId appears in the request as mchId.
        ShopDao shop(fresh.context.daoEnvironment());
        ASSERT_TRUE(shop.queryWepayOrderInfo("6", "p1", "WECRYSTAL"));
        // Compares the end of the body alone, because the arguments before the ids are the same in
        // each case and do not matter here.
        EXPECT_TRUE(fresh.lastBody("queryWepayOrderInfo.json").ends_with(c.expected))
            << fresh.lastBody("queryWepayOrderInfo.json");
    }
}

TEST_F(MainSceneTest, RequestsAndRepliesReachTheTrace) {
    start();
    reply("getSystemConfig.json", R"({"success":false,"resultDesc":"maintenance"})");
    const auto requests = traces.of("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["url"], "http://127.0.0.1:1/getSystemConfig.json");
    const auto replies = traces.of("reply");
    ASSERT_EQ(replies.size(), 1u);
    // Status 200 together with the outcome "failure" shows that the trace keeps the HTTP result
    // apart from the answer's own success member.
    EXPECT_EQ(replies[0],
              (nlohmann::ordered_json{
                  {"endpoint", "getSystemConfig.json"}, {"status", 200}, {"outcome", "failure"}}));
    // A failed fetch shows the request layer's toast; the time-out still follows.
    EXPECT_EQ(toasts(), std::vector<std::string>{"maintenance"});
    app.advance(5.1);
    EXPECT_EQ(toasts().back(), "请求超时!");
}

TEST_F(MainSceneTest, NothingReachesTheSceneOnceItIsGone) {
    start(TargetPlatform::android);
    const size_t config = pending("getSystemConfig.json");
    // Replacing the scene, running a frame and dropping the fixture's own pointer are all needed
    // before the weak pointer can expire. The ASSERT makes sure that the steps below really meet a
    // destroyed scene.
    app.director().replaceScene(Scene::create());
    app.frame();
    std::weak_ptr<MainScene> gone = scene;
    scene.reset();
    ASSERT_TRUE(gone.expired());

    replyAt(config, configReply());
    native.deliverNativeNotification("AUTH_FINISHED", kProfile);
    native.deliverNativeNotification("RECEIVE_WX_APPID", R"({"appId":"a","partnerId":"b"})");
    // By now the three ways back into the scene have been tried: a late reply, native
    // notifications and the time-out, whose five seconds end within these six.
    app.advance(6.0);
    EXPECT_EQ(commandsNamed("NEED_REGISTER_HX").size(), 0u);
    EXPECT_EQ(requestsTo("bindingUser.json"), 0u);
    EXPECT_TRUE(toasts().empty());
}

}  // namespace
}  // namespace pelora::test
