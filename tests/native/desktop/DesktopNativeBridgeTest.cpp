/*
 * Drives a DesktopNativeBridge from both ends: tests make service calls as the app does, and
 * RecordingEntries keeps what the bridge sends back. Replies travel through the director's queue,
 * so the usual order is call, check that nothing has arrived, run a frame, then look at the
 * recording. The network is scripted, which lets a test choose when and how a request is answered,
 * and the data folder is temporary. Making a second bridge over the same folder stands for the
 * next run of the app. The picture tests build on the same fixture and add a parent node whose
 * size the bridge may change.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/NativeEntries.h"
#include "native/desktop/AnalyticsLog.h"
#include "native/desktop/DesktopNativeBridge.h"
#include "native/desktop/DesktopUser.h"
#include "platform/scene/Director.h"
#include "platform/scene/Scene.h"
#include "platform/storage/Log.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora {
namespace {

using nlohmann::json;

// A missing parameter stays nullopt and so differs from an empty one.
struct Delivery {
    std::string name;
    std::optional<std::string> param;
};

// The app's side of the bridge: what the native layer delivered, in order.
class RecordingEntries : public NativeEntries {
  public:
    void deliverNativeNotification(std::string_view name,
                                   const std::optional<std::string>& param) override {
        // The name comes as a view, so it is copied to outlive the call.
        delivered.push_back({std::string(name), param});
    }
    void postMessage(std::string_view name, const std::optional<std::string>& param) override {
        messages.push_back({std::string(name), param});
    }
    // One fixed answer whatever the type and key, enough to satisfy the interface.
    std::string getStringByTypeAndKey(std::string_view, std::string_view) override {
        return "db/tovrik-zh.db";
    }

    // Names alone let one assertion check order and count together; a stray extra delivery fails
    // it too.
    std::vector<std::string> deliveredNames() const {
        std::vector<std::string> names;
        for (const Delivery& d : delivered) {
            names.push_back(d.name);
        }
        return names;
    }

    std::vector<Delivery> delivered;
    std::vector<Delivery> messages;
};

// A file that cannot be opened reads as an empty string, which pictureBytes() relies on to notice
// a missing picture.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string command(std::string_view name, std::string_view param) {
    return makeNativeCommand(name, param);
}

// Sets up an app without a window and one bridge wired to it. The bridge is made in the
// constructor's body, when the members that its callbacks use already exist.
class DesktopBridgeTest : public ::testing::Test {
  protected:
    DesktopBridgeTest() { bridge = make(); }

    // Each call gives a new bridge over the same folder, HTTP client and recorder, so whatever a
    // second bridge remembers must have come from disk. In `bridge = make()` the new one is built
    // before the old one is destroyed.
    std::unique_ptr<DesktopNativeBridge> make(std::string platform = "ios") {
        DesktopNativeConfig config;
        config.serverUrl = "http://127.0.0.1:8090/dollServer";
        config.pictureUrl = "http://127.0.0.1:8090/pictures";
        config.platform = std::move(platform);
        config.clientVersion = 120;
        config.dataFolder = data.path();
        config.wechatAppId = "wx0123456789abcdef";
        config.wechatPartnerId = "1900000109";
        // Tasks go to the director's queue instead of running on the spot, which is why tests need
        // a frame before a reply is visible.
        config.post = [this](std::function<void()> task) { app.director().post(std::move(task)); };
        config.http = &http;
        config.director = &app.director();
        config.trace = [this](std::string_view cmd, std::string_view param) {
            traced.push_back({std::string(cmd), std::string(param)});
        };
        // A fixed time makes the analytics line comparable as a whole.
        config.clock = [] { return std::time_t{1766440000}; };
        auto made = std::make_unique<DesktopNativeBridge>(std::move(config));
        made->attachEntries(&entries);
        return made;
    }

    std::string service(std::string_view name, std::string_view param) {
        return bridge->invorkNativeService(name, param);
    }
    // Commands take a second route into the bridge: name and parameter are packed into one string
    // and go through the NATIVE_NOTIFICATION service.
    void send(std::string_view cmd, std::string_view param) {
        service("NATIVE_NOTIFICATION", command(cmd, param));
    }
    // A node of another type gives a marker text, so the comparison fails with a readable message
    // instead of following a null pointer.
    std::string textOf(std::string_view name) {
        auto* text = dynamic_cast<Text*>(&app.require(name));
        return text ? text->string() : "(not a text)";
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // bridge goes while the app, folder, client and recorder it points to are still alive; the
    // client in turn posts through the app and has to come after it.
    test::HeadlessApp app;
    test::TempFolder data;
    test::ScriptedHttpClient http{
        [this](std::function<void()> task) { app.director().post(std::move(task)); }};
    RecordingEntries entries;
    std::vector<std::pair<std::string, std::string>> traced;
    std::unique_ptr<DesktopNativeBridge> bridge;
};

TEST_F(DesktopBridgeTest, AnswersTheVersionServicesForEachPlatform) {
    for (const char* platform : {"ios", "android"}) {
        bridge = make(platform);
        EXPECT_EQ(json::parse(service("LOAD_LOCAL_VERSION", "{}")),
                  json({{"data", {{"nowVersionNum", 120}}}}));
        // The request is written with single quotes, which the bridge has to accept although
        // strict JSON does not.
        EXPECT_EQ(json::parse(service("LOAD_DATA_SERVICE", "{'clientVersion':'','platform':''}")),
                  json({{"clientVersion", 120}, {"platform", platform}}));
    }
    EXPECT_EQ(bridge->getEnvHTTPUrl("getSystemConfig.json"),
              "http://127.0.0.1:8090/dollServer/getSystemConfig.json");
}

TEST_F(DesktopBridgeTest, WeChatIdsArriveAfterTheCallHasReturned) {
    send("getWxAppId", "''");
    // Still empty here: an answer delivered inside the call would reach the app before its own
    // call had returned.
    EXPECT_TRUE(entries.delivered.empty());
    app.frame();
    ASSERT_EQ(entries.delivered.size(), 1u);
    EXPECT_EQ(entries.delivered[0].name, "RECEIVE_WX_APPID");
    EXPECT_EQ(json::parse(*entries.delivered[0].param),
              json({{"appId", "wx0123456789abcdef"}, {"partnerId", "1900000109"}}));
}

// Checks two outlets for secrets at once: the trace callback, which gets masked parameters, and
// the log, where the secret must not turn up in any line, even when it came as the parameter of an
// unknown service.
TEST_F(DesktopBridgeTest, OtherCommandsAreTracedWithTheSecretMasked) {
    std::vector<std::string> logged;
    // The sink refers to the local `logged`, so the previous sink has to be put back before this
    // test returns.
    const LogSink previous = setLogSink([&](std::string_view line) { logged.emplace_back(line); });
    const std::string secret = "0123456789abcdef0123456789abcdef";
    send("SceneOnEnterTransitionFinish", "{'sceneName':'MainScene'}");
    send("SEND_DATA_TO_ANDROID",
         R"({"wxAppkey":"wx0123456789abcdef","wxSecret":")" + secret + R"("})");
    send("NEED_REGISTER_HX", "{}");
    service("NATIVE_NOTIFICATION", "{'nativeCmd':'broken");
    service("NO_SUCH_SERVICE", secret);
    app.advance(0.1);
    setLogSink(previous);

    // Five calls leave three traces: the command with the unclosed quote and the unknown service
    // add none.
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_EQ(traced[0], (std::pair<std::string, std::string>{"SceneOnEnterTransitionFinish",
                                                              "{'sceneName':'MainScene'}"}));
    EXPECT_EQ(traced[1].first, "SEND_DATA_TO_ANDROID");
    EXPECT_EQ(json::parse(traced[1].second),
              json({{"wxAppkey", "wx0123456789abcdef"}, {"wxSecret", "***"}}));
    EXPECT_EQ(traced[2].first, "NEED_REGISTER_HX");
    EXPECT_TRUE(entries.delivered.empty());
    for (const std::string& line : logged) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // Masking reaches into nested objects, and the single-quoted input comes back as standard
    // JSON.
    EXPECT_EQ(DesktopNativeBridge::maskedParam("X", "{'a':{'wxSecret':'s'}}"),
              R"({"a":{"wxSecret":"***"}})");
    // The keys come back in alphabetical order because the JSON library sorts them; orderId is
    // kept while both secrets are replaced.
    EXPECT_EQ(DesktopNativeBridge::maskedParam(
                  "PAY_BY_ALIPAY", R"({"orderId":"o1","paySecret":"s","accessToken":"t"})"),
              R"({"accessToken":"***","orderId":"o1","paySecret":"***"})");
    // Text that cannot be parsed is masked whole, since there is no telling which part of it is
    // secret.
    EXPECT_EQ(DesktopNativeBridge::maskedParam("X", "wxSecret=s"), "***");
}

TEST_F(DesktopBridgeTest, LoadingViewCoversTheAppUntilItsDelayHasPassed) {
    service("SHOW_LOADING_VIEW", "");
    app.frame();
    EXPECT_TRUE(bridge->isLoadingViewShown());
    EXPECT_NE(app.findVisible("loadingViewRoot"), nullptr);

    // The clear is due after 1.0 s. The view must still be up at 0.1 + 0.8 = 0.9 s and gone at 1.1
    // s.
    service("CLEAR_LOADING_VIEW", "{'delayTime':1.0}");
    app.advance(0.1);
    // The app hands over to its next scene meanwhile; the native view stays above it.
    app.director().replaceScene(Scene::create());
    app.advance(0.8);
    EXPECT_TRUE(bridge->isLoadingViewShown());
    EXPECT_NE(app.findVisible("loadingViewRoot"), nullptr);
    app.advance(0.2);
    EXPECT_FALSE(bridge->isLoadingViewShown());
    EXPECT_EQ(app.findVisible("loadingViewRoot"), nullptr);

    // Showing again calls off a pending clear; a clear without a delay is immediate.
    service("SHOW_LOADING_VIEW", "");
    service("CLEAR_LOADING_VIEW", "{'delayTime':0.5}");
    service("SHOW_LOADING_VIEW", "");
    // Runs well past the 0.5 s of the clear that was called off, so a timer left running would
    // have hidden the view by now.
    app.advance(1.0);
    EXPECT_TRUE(bridge->isLoadingViewShown());
    // A parameter that cannot be read counts as no delay, so the view cannot get stuck on a
    // malformed request.
    service("CLEAR_LOADING_VIEW", "not json");
    EXPECT_FALSE(bridge->isLoadingViewShown());
}

TEST_F(DesktopBridgeTest, TheLoadingBarTakesOnlyFiguresItCanShowAndOnlyWhileTheViewIsUp) {
    // The bar is drawn by narrowing a clip over a fill of constant width, so the clip's width is
    // the progress to be seen. It is looked up afresh on each call.
    auto clipWidth = [this] {
        return WidgetLookup::findNode(app.scene(), "loadingBarClip")->contentSize().width;
    };
    // An update without a view is dropped and not kept for the next view.
    service("UPDATE_LOADING_VIEW", R"({"percent":30})");
    EXPECT_EQ(bridge->loadingProgress(), std::nullopt) << "no view, no bar";

    service("SHOW_LOADING_VIEW", "");
    app.frame();
    EXPECT_EQ(app.findVisible("loadingBar"), nullptr) << "no bar before a download";
    const float full = WidgetLookup::findNode(app.scene(), "loadingBarFill")->contentSize().width;
    struct Case {
        const char* param;
        int shown;  // afterwards: out of range is clamped, an unreadable figure keeps the last
    };
    // The order counts, because an unreadable figure keeps the one before it: 250 is cut to 100,
    // -5 raised to 0, and the next three, a string, no JSON and a number too large for a double,
    // leave that 0 in place. Then 42.7 loses its fraction and gives 42.
    const Case cases[] = {
        {R"({"percent":25})", 25},   {"{'percent':60}", 60},      {R"({"percent":250})", 100},
        {R"({"percent":-5})", 0},    {R"({"percent":"x"})", 0},   {"not json", 0},
        {R"({"percent":1e400})", 0}, {R"({"percent":42.7})", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        service("UPDATE_LOADING_VIEW", c.param);
        EXPECT_EQ(bridge->loadingProgress(), c.shown);
        // At 25 the clip is a quarter as wide as the fill, at 100 just as wide.
        EXPECT_FLOAT_EQ(clipWidth(), full * static_cast<float>(c.shown) / 100.0f);
        EXPECT_EQ(textOf("loadingPercent"), std::to_string(c.shown) + "%");
    }
    EXPECT_NE(app.findVisible("loadingBar"), nullptr);

    // A download that outlives the view brings no bar back, and a new view starts empty.
    service("CLEAR_LOADING_VIEW", "");
    service("UPDATE_LOADING_VIEW", R"({"percent":90})");
    EXPECT_EQ(bridge->loadingProgress(), std::nullopt);
    service("SHOW_LOADING_VIEW", "");
    app.frame();
    EXPECT_EQ(bridge->loadingProgress(), std::nullopt);
    EXPECT_EQ(app.findVisible("loadingBar"), nullptr);
}

// Start-up asks for the loading view before the app runs any scene.
TEST(DesktopBridgeStartTest, ALoadingViewAskedForBeforeAnySceneShowsOnTheFirstOne) {
    test::TempFolder data;
    Director director;
    DesktopNativeConfig config;
    config.dataFolder = data.path();
    config.director = &director;
    DesktopNativeBridge bridge(config);
    bridge.invorkNativeService("SHOW_LOADING_VIEW", "");
    // With no scene running there is nothing to attach the view to; the request has to survive
    // these ticks.
    director.tick(0.1);
    director.tick(0.1);

    director.runWithScene(Scene::create());
    director.tick(0.1);
    EXPECT_TRUE(bridge.isLoadingViewShown());
    EXPECT_NE(WidgetLookup::findNode(*director.runningScene(), "loadingViewRoot"), nullptr);
    EXPECT_EQ(director.mainQueue()->pending(), 0u);  // no polling left behind
    bridge.invorkNativeService("CLEAR_LOADING_VIEW", "{'delayTime':1.0}");
    // Eleven ticks of 0.1 s make 1.1 s, just past the delay of 1.0 s.
    for (int i = 0; i < 11; ++i) {
        director.tick(0.1);
    }
    EXPECT_FALSE(bridge.isLoadingViewShown());
}

// The app can ask for text entry as a service or as a command; both forms must behave alike.
struct TextEntryForm {
    const char* label;
    bool asCommand;
};

TEST_F(DesktopBridgeTest, TextEntryDeliversTheTypedTextAsJsonOnceConfirmed) {
    for (const TextEntryForm form : {TextEntryForm{"service", false}, {"command", true}}) {
        SCOPED_TRACE(form.label);
        // Both passes share one recorder, so the first pass's delivery would spoil the counts of
        // the second.
        entries.delivered.clear();
        const std::string request = R"({"textLimitCount":6,"titleText":"说点什么"})";
        if (form.asCommand) {
            send("SHOW_KIVO_TEXT_VIEW", request);
        } else {
            service("SHOW_KIVO_TEXT_VIEW", request);
        }
        app.frame();
        ASSERT_TRUE(bridge->isTextInputOpen());
        EXPECT_EQ(textOf("inputTitle"), "说点什么");

        // Quotes and backslashes survive the trip; the limit counts characters.
        ASSERT_TRUE(bridge->answerTextInput("娃\"\\机器人们好"));
        // Confirming only queues the delivery; the app gets it on the next frame.
        EXPECT_TRUE(entries.delivered.empty());
        app.frame();
        ASSERT_EQ(entries.deliveredNames(), std::vector<std::string>{"KIVO_SEND_TEXT"});
        // Eight characters were typed and the limit is 6, so the last two are dropped. The quote
        // and the backslash count as one character each.
        EXPECT_EQ(json::parse(*entries.delivered[0].param),
                  json({{"textContent", "娃\"\\机器人"}}));

        // The input stays until the app has taken the text, and cannot send it twice.
        EXPECT_TRUE(bridge->isTextInputOpen());
        EXPECT_FALSE(bridge->answerTextInput("again"));
        // The app's report of success is what closes the input, not the confirmation itself.
        service("KIVO_SEND_TEXT_FINISHED",
                R"({"success":true,"returnCode":"success","resultView":"操作成功",)"
                R"("resultDesc":"操作成功","resultCode":"00000"})");
        EXPECT_FALSE(bridge->isTextInputOpen());
        app.frame();
        EXPECT_EQ(app.findVisible("textInputRoot"), nullptr);
        EXPECT_EQ(entries.delivered.size(), 1u);
    }
    EXPECT_FALSE(bridge->answerTextInput("nobody asked"));
}

TEST_F(DesktopBridgeTest, TextEntryTakesKeyboardAndInputMethodEvents) {
    service("SHOW_KIVO_TEXT_VIEW", "{'textLimitCount':3,'titleText':'昵称'}");
    app.frame();

    SDL_Event event{};
    // Text still being composed in the input method is shown to the user but is not yet part of
    // the content.
    event.type = SDL_TEXTEDITING;
    SDL_strlcpy(event.edit.text, "wa", sizeof event.edit.text);
    EXPECT_TRUE(bridge->handleEvent(event));
    EXPECT_EQ(bridge->textInputContent(), "");
    EXPECT_EQ(textOf("inputText"), "wa");

    event = SDL_Event{};
    event.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, "娃娃", sizeof event.text.text);
    EXPECT_TRUE(bridge->handleEvent(event));
    SDL_strlcpy(event.text.text, "机器", sizeof event.text.text);
    bridge->handleEvent(event);
    // Two characters were in and two more arrive with a limit of 3: the first of them fits, the
    // second is cut off.
    EXPECT_EQ(bridge->textInputContent(), "娃娃机");
    EXPECT_EQ(textOf("inputCount"), "3/3");

    event = SDL_Event{};
    event.type = SDL_KEYDOWN;
    // Backspace removes a whole character, which is three bytes in UTF-8 here, not a single byte.
    event.key.keysym.sym = SDLK_BACKSPACE;
    EXPECT_TRUE(bridge->handleEvent(event));
    EXPECT_EQ(bridge->textInputContent(), "娃娃");

    // The return key confirms just as answerTextInput() does, with delivery on the next frame.
    event.key.keysym.sym = SDLK_RETURN;
    EXPECT_TRUE(bridge->handleEvent(event));
    app.frame();
    ASSERT_EQ(entries.deliveredNames(), std::vector<std::string>{"KIVO_SEND_TEXT"});
    EXPECT_EQ(json::parse(*entries.delivered[0].param), json({{"textContent", "娃娃"}}));

    // Cancelling closes without sending anything.
    service("SHOW_KIVO_TEXT_VIEW", "{'textLimitCount':3,'titleText':'昵称'}");
    app.frame();
    app.tap("inputCancelBtn");
    app.frame();
    EXPECT_FALSE(bridge->isTextInputOpen());
    EXPECT_EQ(entries.delivered.size(), 1u);
    // The event is still a key press. With the input closed the bridge must report it as not
    // handled, so that the key is left to the app.
    event.key.keysym.sym = SDLK_a;
    EXPECT_FALSE(bridge->handleEvent(event));
}

// Follows a login from the sheet through the authorisation request to the app, then repeats it
// with a new bridge to show that the account is kept in the data folder. Last come the ways it can
// fail, each of which the app sees as a cancelled login.
TEST_F(DesktopBridgeTest, LoginSheetAnswersWithAProfileWhoseIdOutlivesTheRun) {
    send("BEGIN_AUTH", "{'platform':'WechatSession'}");
    app.frame();
    ASSERT_TRUE(bridge->isLoginSheetOpen());

    // The chosen avatar decides the picture address and the gender in the profile checked further
    // down.
    app.tap("authAvatar2");
    app.tap("authNameField");
    app.frame();
    ASSERT_TRUE(bridge->isTextInputOpen());
    // The sheet borrows the same text input as the app. The answer must go to the sheet, so no
    // KIVO_SEND_TEXT may appear.
    ASSERT_TRUE(bridge->answerTextInput("小红"));
    app.frame();
    EXPECT_FALSE(bridge->isTextInputOpen());
    EXPECT_EQ(textOf("authNameText"), "小红");
    EXPECT_TRUE(entries.delivered.empty());  // the name is the sheet's, not the app's

    app.tap("authConfirmBtn");
    EXPECT_TRUE(entries.delivered.empty());
    app.frame();
    EXPECT_FALSE(bridge->isLoginSheetOpen());
    // The login asks the WeChat authorisation for proof of its id before it answers.
    EXPECT_TRUE(entries.delivered.empty());
    // The authorisations asked for so far, by request number.
    auto authorisations = [&] {
        // Collects positions in the client's request list, because http.respond() and http.fail()
        // take exactly those; other requests are skipped.
        std::vector<size_t> out;
        for (size_t i = 0; i < http.requests().size(); ++i) {
            if (http.request(i).url == "http://127.0.0.1:8090/dollServer/sandbox/authorize") {
                out.push_back(i);
            }
        }
        return out;
    };
    ASSERT_EQ(authorisations().size(), 1u);
    const auto asked = http.request(authorisations()[0]);
    EXPECT_EQ(asked.method, "POST");
    ASSERT_EQ(asked.body.rfind("uid=", 0), 0u);
    // The body reads uid=…&secret=…. With a uid of 32 characters the separator is at 4 + 32 = 36,
    // and as "&secret=" has 8 characters, the secret starts at 44.
    const size_t secretAt = asked.body.find("&secret=");
    ASSERT_NE(secretAt, std::string::npos);
    const std::string secret = asked.body.substr(secretAt + 8);
    EXPECT_EQ(secret.size(), 32u);
    http.respond(authorisations()[0], 200,
                 R"({"success":true,"accessToken":"tok-1","expiresIn":600})");
    app.frame();  // the reply reaches the sheet
    app.frame();  // and its answer the app
    ASSERT_EQ(entries.deliveredNames(), std::vector<std::string>{"AUTH_FINISHED"});
    const json profile = json::parse(*entries.delivered[0].param);
    const std::string uid = profile.at("uid");
    // The id proved to the server and the id given to the app must be the same one.
    EXPECT_EQ(asked.body.substr(4, secretAt - 4), uid);
    EXPECT_EQ(profile.at("accessToken"), "tok-1");
    EXPECT_FALSE(profile.contains("secret"));  // the secret stays with the login
    EXPECT_EQ(uid.size(), 32u);
    EXPECT_EQ(profile.at("name"), "小红");
    EXPECT_EQ(profile.at("iconurl"), "http://127.0.0.1:8090/pictures/avatar2.png");
    EXPECT_EQ(profile.at("gender"), "F");
    EXPECT_EQ(profile.at("expiration").get<std::string>().size(), 19u);  // yyyy-MM-dd HH:mm:ss
    EXPECT_TRUE(profile.contains("city"));

    // The next run on the same data folder is the same WeChat user, and the sheet offers the
    // name chosen last; cancelling says so.
    entries.delivered.clear();
    // Only the data folder links this bridge to the one before, so the name and the id seen from
    // here on were stored there.
    bridge = make();
    send("BEGIN_AUTH", "{'platform':'WechatSession'}");
    app.frame();
    EXPECT_EQ(textOf("authNameText"), "小红");
    app.tap("authCancelBtn");
    app.frame();
    EXPECT_EQ(entries.deliveredNames(), std::vector<std::string>{"CANCEL_AUTH_FINISHED"});
    EXPECT_FALSE(bridge->isLoginSheetOpen());

    entries.delivered.clear();
    send("BEGIN_AUTH", "{'platform':'WechatSession'}");
    app.frame();
    app.tap("authConfirmBtn");
    app.frame();
    ASSERT_EQ(authorisations().size(), 2u);
    // The whole body is equal, which covers the secret as well as the id.
    EXPECT_EQ(http.request(authorisations()[1]).body, asked.body);  // the same account
    // No expiresIn this time; the login goes through without it.
    http.respond(authorisations()[1], 200, R"({"success":true,"accessToken":"tok-2"})");
    app.frame();
    app.frame();
    ASSERT_EQ(entries.deliveredNames(), std::vector<std::string>{"AUTH_FINISHED"});
    EXPECT_EQ(json::parse(*entries.delivered[0].param).at("uid"), uid);

    // An authorisation refused, or out of reach, is a login that did not happen.
    for (bool reachable : {true, false}) {
        // The first pass gets a proper reply that says no, the second no reply at all. Both must
        // end in CANCEL_AUTH_FINISHED and not leave the app waiting.
        entries.delivered.clear();
        send("BEGIN_AUTH", "{'platform':'WechatSession'}");
        app.frame();
        app.tap("authConfirmBtn");
        app.frame();
        const size_t last = authorisations().back();
        if (reachable) {
            http.respond(last, 200, R"({"success":false,"resultDesc":"微信授权失败"})");
        } else {
            http.fail(last);
        }
        app.frame();
        app.frame();
        EXPECT_EQ(entries.deliveredNames(), std::vector<std::string>{"CANCEL_AUTH_FINISHED"});
    }
}

TEST_F(DesktopBridgeTest, RepliesPostedBeforeTheBridgeWentAwayAreDropped) {
    send("getWxAppId", "''");
    send("BEGIN_AUTH", "{}");
    // One reply and one sheet are still queued at this point. The queue belongs to the director
    // and outlives the bridge, so those tasks must do nothing once they run.
    bridge.reset();
    app.advance(0.1);
    EXPECT_TRUE(entries.delivered.empty());
    EXPECT_EQ(app.findVisible("authSheetRoot"), nullptr);
}

TEST_F(DesktopBridgeTest, AnalyticsEventsGoToTheDataFolder) {
    bridge->addAnalyzeEvent(R"({"eventId" : "EnterApp"})");
    const std::string content = readFile(data / AnalyticsLog::kFileName);
    // Parsing the whole file as one object also shows that a single event was written; the clock's
    // time is added to the fields the app sent.
    EXPECT_EQ(json::parse(content), json({{"time", 1766440000}, {"eventId", "EnterApp"}}));
}

// A real picture to serve: one the build made from its SVG sources.
std::string pictureBytes() {
    const std::string bytes =
        readFile(std::filesystem::path(PELORA_BINARY_DIR) / "res/DesktopOverlay/Avatar1.png");
    // Stops with a clear message here, where an empty body would otherwise surface later as a
    // puzzling size mismatch.
    if (bytes.empty()) {
        throw std::runtime_error("the build's pictures are missing");
    }
    return bytes;  // 128 x 128
}

// Adds a parent node of 300 x 120 to the running scene, so that a change of its size shows whether
// a picture was fitted.
class PictureTest : public DesktopBridgeTest {
  protected:
    PictureTest() {
        parent = Node::create();
        parent->setContentSize({300, 120});
        app.scene().addChild(parent);
    }

    // The index picks how the address is formed: 5 puts the name after the configured picture
    // address, 10 takes the name as a full address. The image joins its parent only after
    // downloadImage() has returned, so an answer given inside the call would come too early.
    NodePtr download(const std::string& name, int index = 5, int mode = 2) {
        NodePtr image =
            bridge->downloadImage(name, "Image/PhotoLoading.png", index, 120, 300, parent, mode);
        parent->addChild(image);
        return image;
    }

    NodePtr parent;
};

TEST_F(PictureTest, ModeTwoFitsThePictureToTheParentsWidthAndTellsTheScrollView) {
    const NodePtr image = download("doll 01.png");
    ASSERT_EQ(http.requests().size(), 1u);
    // The space in the name is escaped as %20 in the address.
    EXPECT_EQ(http.request(0).url, "http://127.0.0.1:8090/pictures/doll%2001.png");
    EXPECT_EQ(parent->contentSize(), Size(300, 120));

    http.respond(0, 200, pictureBytes());
    EXPECT_TRUE(entries.messages.empty());
    app.frame();
    // The square picture of 128 x 128 is scaled to the parent's width of 300 and so becomes 300
    // high; the parent grows from 120 to 300 with it.
    EXPECT_EQ(image->contentSize(), Size(300, 300));
    EXPECT_EQ(image->position(), Vec2(0, 0));
    EXPECT_EQ(parent->contentSize(), Size(300, 300));
    ASSERT_EQ(entries.messages.size(), 1u);
    EXPECT_EQ(entries.messages[0].name, "UPDATE_SCROLL_VIEW");

    // Cached on disk: the next run shows it without asking the network, still after the call.
    bridge = make();
    // Another width shows that the fit is worked out anew from the cached picture: 200 wide gives
    // 200 x 200.
    parent->setContentSize({200, 50});
    const NodePtr again = download("doll 01.png");
    EXPECT_EQ(http.requests().size(), 1u);
    EXPECT_EQ(parent->contentSize(), Size(200, 50));
    app.frame();
    EXPECT_EQ(parent->contentSize(), Size(200, 200));
    EXPECT_EQ(entries.messages.size(), 2u);
}

TEST_F(PictureTest, APictureArrivingAfterItsNodeWasRemovedTouchesNothing) {
    const NodePtr first = download("a.png");
    // The node is detached while its request is open, so the late reply finds it outside the
    // scene.
    first->removeFromParent();
    http.respond(0, 200, pictureBytes());
    app.frame();
    EXPECT_EQ(parent->contentSize(), Size(300, 120));
    EXPECT_TRUE(entries.messages.empty());

    // A whole screen closed meanwhile: nothing holds it but the pending fetch.
    download("b.png");
    parent->removeFromParent();
    // Drops the fixture's own hold on the parent, after which a reply must not reach for it.
    parent.reset();
    http.respond(1, 200, pictureBytes());
    app.frame();
    EXPECT_TRUE(entries.messages.empty());

    // Nor does a picture that could not be had.
    parent = Node::create();
    app.scene().addChild(parent);
    download("c.png")->removeFromParent();
    // An empty name asks nothing of the network, so c.png stays request number 2.
    download("")->removeFromParent();
    http.respond(2, 404, "");
    app.frame();
    app.frame();
    EXPECT_TRUE(entries.messages.empty());
}

// The app waits for one UPDATE_SCROLL_VIEW per picture of mode 2, so success, failure and a
// picture that cannot even be asked for must each send exactly one, and not before the call has
// returned.
TEST_F(PictureTest, ModeTwoAlwaysAnswersOnceAndOnlyAfterTheCall) {
    // A picture from an earlier run, in the disk cache.
    download("cached.png");
    http.respond(0, 200, pictureBytes());
    app.frame();
    // A new bridge has nothing in memory, so cached.png can only come from disk.
    bridge = make();

    struct Case {
        const char* name;
        std::string picture;
        int index;
        std::optional<std::string> reply;  // the network's answer, when it is asked
        Size parentAfter;
    };
    // A reply of nullopt means that no request may go out; an empty one is sent as a 404 and any
    // other as a 200. Only a real picture changes the parent's height.
    const Case cases[] = {
        {"cached", "cached.png", 5, std::nullopt, {300, 300}},
        {"fetched", "fresh.png", 5, pictureBytes(), {300, 300}},
        {"not found", "gone.png", 5, "", {300, 120}},
        {"not a picture", "text.png", 5, "hello", {300, 120}},
        {"no name", "", 5, std::nullopt, {300, 120}},
        {"no web address", "file:///etc/passwd", 10, std::nullopt, {300, 120}},
        {"unknown address table", "x.png", 7, std::nullopt, {300, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.messages.clear();
        parent->setContentSize({300, 120});
        // The number of requests so far is also the index of the next one, if there is one.
        const size_t asked = http.requests().size();
        const NodePtr image = download(c.picture, c.index);
        EXPECT_TRUE(entries.messages.empty()) << "never inside the call";
        ASSERT_EQ(http.requests().size(), asked + (c.reply ? 1 : 0));
        if (c.reply) {
            http.respond(asked, c.reply->empty() ? 404 : 200, *c.reply);
            EXPECT_TRUE(entries.messages.empty());
        }
        // The second frame gives a duplicate message time to show up, so the count of one means
        // once and not merely once so far.
        app.frame();
        app.frame();
        ASSERT_EQ(entries.messages.size(), 1u);
        EXPECT_EQ(entries.messages[0].name, "UPDATE_SCROLL_VIEW");
        EXPECT_EQ(parent->contentSize(), c.parentAfter);
        // Clears the parent for the next case, which starts from the same 300 x 120.
        image->removeFromParent();
    }

    // A picture of mode 0 resizes nothing and tells nobody, whatever becomes of it.
    entries.messages.clear();
    download("", 5, 0);
    download("gone-too.png", 5, 0);
    // The picture without a name made no request, so the last one belongs to gone-too.png.
    http.respond(http.requests().size() - 1, 404, "");
    app.frame();
    app.frame();
    EXPECT_TRUE(entries.messages.empty());
}

TEST_F(PictureTest, FailuresKeepThePlaceholderAndCacheNothing) {
    const NodePtr missing = download("gone.png");
    // Taken before the reply, as the size the node must still have afterwards.
    const Size placeholder = missing->contentSize();
    http.respond(0, 404, "not found");
    const NodePtr broken = download("broken.png");
    http.respond(1, 200, "this is not a picture");
    app.frame();
    EXPECT_EQ(missing->contentSize(), placeholder);
    EXPECT_EQ(parent->contentSize(), Size(300, 120));
    // A missing folder and an empty one both pass. The check for existence has to come first,
    // since is_empty() throws on a path that is not there.
    EXPECT_FALSE(std::filesystem::exists(data / "pictures") &&
                 !std::filesystem::is_empty(data / "pictures"));

    // Only web addresses are fetched for full-address pictures.
    download("file:///etc/passwd", 10);
    download("", 5);
    EXPECT_EQ(http.requests().size(), 2u);
    download("https://cdn.example.com/pic.jpg?size=2", 10, 0);
    ASSERT_EQ(http.requests().size(), 3u);
    // A full address is used as it stands, with its query.
    EXPECT_EQ(http.request(2).url, "https://cdn.example.com/pic.jpg?size=2");
}

TEST_F(PictureTest, ModeZeroFitsThePictureInsideItsBoxAndSharesOneFetch) {
    const NodePtr one = download("same.png", 5, 0);
    const NodePtr two = download("same.png", 5, 0);
    // The second call joins the fetch already under way, and the one reply below serves both
    // nodes.
    ASSERT_EQ(http.requests().size(), 1u);
    http.respond(0, 200, pictureBytes());
    app.frame();
    // The box measures 120 by 300, so the shorter side decides: 120 / 128 = 0.9375, and 128 x
    // 0.9375 = 120 both ways.
    EXPECT_EQ(one->contentSize(), Size(120, 120));
    EXPECT_EQ(two->contentSize(), Size(120, 120));
    EXPECT_EQ(parent->contentSize(), Size(300, 120));
    EXPECT_TRUE(entries.messages.empty());
}

}  // namespace
}  // namespace pelora
