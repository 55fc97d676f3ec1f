/*
 * Checks the shared app helpers and the native text input by calling them on a fresh context and
 * reading what the recording bridge and trace collected. Timed behaviour is driven by advancing
 * the headless app, so no test waits for real time. The text entry tests extend the same fixture
 * with an owner object and a list of received texts, and play the native side by delivering
 * notifications themselves.
 */
#include <gtest/gtest.h>

#include "native/NativeBridge.h"
#include "platform/scene/Node.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/TextEntry.h"
#include "tests/app/common/AppFixture.h"

namespace pelora {
namespace {

class HelpersTest : public ::testing::Test, protected test::AppFixture {};

TEST_F(HelpersTest, AnalyticsSendsTheExactTextAndOnAndroidTheCommand) {
    addAnalyzeTimes(context, "DoCatch");
    EXPECT_EQ(native.analyticsEvents(), std::vector<std::string>{R"({"eventId" : "DoCatch"})"});
    EXPECT_TRUE(native.commands().empty());  // iOS: no command

    // The platform is switched within one test, and the recorder keeps the first event, so the
    // second is read with back().
    context.session().setTargetPlatform(TargetPlatform::android);
    addAnalyzeTimes(context, "StartCatch");
    EXPECT_EQ(native.analyticsEvents().back(), R"({"eventId" : "StartCatch"})");
    EXPECT_EQ(
        native.commands(),
        std::vector<std::string>{
            R"({'nativeCmd':'ANALYZE_EVENT_ANDROID','nativeParam':{"eventId":"StartCatch"}})"});
    // The event precedes the command.
    EXPECT_EQ(native.callOrder().at(native.callOrder().size() - 2), "addAnalyzeEvent");

    const auto lines = traces.of("analytics");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["eventId"], "StartCatch");
}

TEST_F(HelpersTest, AnalyticsNameCannotBreakTheJson) {
    // Pasted between quotes without escaping, this name would end the text early and add a second
    // key "x". One key holding the whole name shows that it was escaped.
    addAnalyzeTimes(context, R"(a" , "x" : "y)");
    const auto parsed = nlohmann::json::parse(native.analyticsEvents().at(0));
    EXPECT_EQ(parsed["eventId"], R"(a" , "x" : "y)");
    EXPECT_EQ(parsed.size(), 1u);
}

TEST_F(HelpersTest, LocalVersionIsBiggerOnlyWhenBothAreNumbersAndItIsGreater) {
    // `reply` is what the native side answers about the installed build, and `newest` is the
    // stored server version, with nullopt meaning that the key is absent.
    struct Case {
        std::string reply;
        std::optional<std::string> newest;
        bool expected;
    };
    const Case cases[] = {
        {R"({"clientVersion":"12","platform":"ios"})", "11", true},
        {R"({"clientVersion":"12","platform":"ios"})", "12", false},
        {R"({"clientVersion":"12","platform":"ios"})", "13", false},
        {R"({"clientVersion":12})", "9", true},              // a number, not a text: still a build
        {R"({"clientVersion":"100"})", "99", true},          // numerically, not as text
        {R"({"clientVersion":"12"})", std::nullopt, false},  // never configured
        {R"({"clientVersion":"12"})", "", false},
        {R"({"clientVersion":"12"})", "abc", false},
        {R"({"clientVersion":"abc"})", "1", false},
        {R"({"clientVersion":""})", "1", false},
        {R"({"platform":"ios"})", "1", false},
        {"not json", "1", false},
        {"", "1", false},
    };
    for (const Case& c : cases) {
        native.setReply("LOAD_DATA_SERVICE", c.reply);
        if (c.newest) {
            preferences->setString("NEW_BUILD_VERSION", *c.newest);
        } else {
            // The store lives through all rows, so an unset case has to remove the value left by
            // the row before it, here "99".
            preferences->remove("NEW_BUILD_VERSION");
        }
        EXPECT_EQ(isLocalVersionBiggerThanServer(context), c.expected)
            << c.reply << " vs " << c.newest.value_or("(unset)");
    }
    // The request text is single-quoted, unlike strict JSON, so it is compared as plain text and
    // not parsed.
    EXPECT_EQ(native.callsTo("LOAD_DATA_SERVICE").at(0).param,
              "{'clientVersion':'','platform':''}");
}

TEST_F(HelpersTest, ClickPlaysTheClickSoundOnce) {
    clickButtonEffect(context);
    ASSERT_EQ(native.effects().size(), 1u);
    EXPECT_EQ(native.effects()[0].path, "sound/other/clickButton.mp3");
    EXPECT_FALSE(native.effects()[0].loop);
    EXPECT_FALSE(native.effects()[0].music);
}

TEST_F(HelpersTest, DownloadedImageIsCentredUnlessTheNativeSideFitsIt) {
    // An unequal width and height make a swap of the two show up in the recorded call, and put the
    // centre at (150, 100).
    auto panel = Node::create();
    panel->setContentSize({300, 200});
    auto centred = downImageUtils(context, "doll_01.png", panel);
    // The fourth argument is the mode passed on to the native side. Left out it is 0 and the
    // helper centres the image; with 2 the image stays at (0, 0).
    auto fitted = downImageUtils(context, "doll_02.png", panel, 2);
    ASSERT_EQ(native.downloads().size(), 2u);
    const auto& call = native.downloads()[0];
    EXPECT_EQ(call.name, "doll_01.png");
    EXPECT_EQ(call.placeholder, "Image/PhotoLoading.png");
    EXPECT_EQ(call.index, 5);
    EXPECT_EQ(call.height, 200);
    EXPECT_EQ(call.width, 300);
    EXPECT_EQ(call.parent.lock(), panel);
    EXPECT_EQ(call.mode, 0);
    EXPECT_EQ(native.downloads()[1].mode, 2);

    EXPECT_EQ(centred->parent(), panel.get());
    EXPECT_EQ(centred->position(), (Vec2{150, 100}));
    EXPECT_EQ(centred->anchorPoint(), (Vec2{0.5f, 0.5f}));
    EXPECT_EQ(fitted->parent(), panel.get());
    EXPECT_EQ(fitted->position(), (Vec2{0, 0}));
}

// A tag is not a unique key: both timers on tag 7 are kept, and they fire in the order they were
// scheduled.
TEST_F(HelpersTest, TimersSharingATagBothFireAndEitherCancels) {
    auto host = Node::create();
    app.scene().addChild(host);
    std::vector<std::string> fired;
    scheduleOnce(
        *host, [&] { fired.push_back("a"); }, 0.5f, 7);
    scheduleOnce(
        *host, [&] { fired.push_back("b"); }, 0.5f, 7);
    app.advance(0.6);
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b"}));

    // A repeating timer and a one-shot on one tag: unschedule stops one of them per call.
    fired.clear();
    schedule(
        *host, [&] { fired.push_back("tick"); }, 0.2f, 9);
    scheduleOnce(
        *host, [&] { fired.push_back("once"); }, 0.5f, 9);
    // At 0.45 s the repeating timer has fired at 0.2 and 0.4, and the one-shot due at 0.5 is still
    // waiting, so both are there to be cancelled.
    app.advance(0.45);
    unschedule(*host, 9);
    // The second call takes the other timer on the tag. Had either survived, the following second
    // would add another "tick" or a "once" to the list.
    unschedule(*host, 9);
    unschedule(*host, 9);  // nothing left: does nothing
    app.advance(1.0);
    EXPECT_EQ(fired, (std::vector<std::string>{"tick", "tick"}));
}

TEST_F(HelpersTest, TimersDieWithTheirNode) {
    auto host = Node::create();
    app.scene().addChild(host);
    int fired = 0;
    schedule(
        *host, [&] { ++fired; }, 0.1f, 1);
    // Leaving the scene and dropping the last reference destroys the host while its timer is
    // pending. A surviving timer would fire about ten times in the next second.
    host->removeFromParent();
    host.reset();
    app.advance(1.0);
    EXPECT_EQ(fired, 0);
}

TEST_F(HelpersTest, TextureCleanUpRunsOnceOnTheNextFrame) {
    int drops = 0;
    context.setUnusedTextureDropper([&] { ++drops; });
    // Two requests before the frame merge into one clean-up, and nothing is dropped until that
    // frame runs.
    clearTextureNextFrame(context);
    clearTextureNextFrame(context);
    EXPECT_EQ(drops, 0);
    app.frame();
    EXPECT_EQ(drops, 1);
    // Half a second of further frames shows that the request was used up and does not repeat.
    app.advance(0.5);
    EXPECT_EQ(drops, 1);
    clearTextureNextFrame(context);  // a later request runs again
    app.frame();
    EXPECT_EQ(drops, 2);
}

TEST_F(HelpersTest, DebugLogFollowsTheSwitchAndNeverShowsTheToken) {
    std::vector<std::string> lines;
    context.diagnostics().setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    // The filter takes the token from the `userToken` preference, so storing it there is enough to
    // have it masked in the log.
    preferences->setString("userToken", "tok-123456");
    debugPrint(context, "reply ", 42, " token=", "tok-123456");
    EXPECT_TRUE(lines.empty());
    // The same call gave no line while the switch was off. Now its pieces are joined without
    // separators, so the spaces in the result come from the arguments.
    context.diagnostics().setCouldPrint(true);
    debugPrint(context, "reply ", 42, " token=", "tok-123456");
    EXPECT_EQ(lines, std::vector<std::string>{"reply 42 token=***"});
}

// Two sources feed the filter: the token is read from the preferences, while the other secret is
// registered with the diagnostics. Both are sent through a native call and a notification, since
// each path writes its own trace line.
TEST_F(HelpersTest, TraceNeverCarriesTheTokenOrTheWechatSecret) {
    preferences->setString("userToken", "tok-abcdef");
    context.diagnostics().addSecret("wx-secret-9");
    context.native().invorkNativeService(
        "NATIVE_NOTIFICATION",
        "{'nativeCmd':'X','nativeParam':{'t':'tok-abcdef','s':'wx-secret-9'}}");
    context.notifications().postObserver("SHOW_TOAST", "tok-abcdef");
    // The fields of all recorded lines are joined, so a leak in any kind of event is found, not
    // just in the kinds named here.
    const std::string all = [&] {
        std::string text;
        for (const auto& line : traces.lines)
            text += line.fields.dump();
        return text;
    }();
    EXPECT_EQ(all.find("tok-abcdef"), std::string::npos) << all;
    EXPECT_EQ(all.find("wx-secret-9"), std::string::npos) << all;
    EXPECT_EQ(traces.of("native").at(0)["param"],
              "{'nativeCmd':'X','nativeParam':{'t':'***','s':'***'}}");
    // The native side itself still gets the real text.
    EXPECT_NE(native.serviceCalls().at(0).param.find("tok-abcdef"), std::string::npos);
}

TEST_F(HelpersTest, ASecretWrittenEscapedInsideJsonIsMaskedToo) {
    // A token with a quote and a backslash, as a JSON text carries it.
    const std::string token = "tok\"x\\y";
    preferences->setString("userToken", token);
    const std::string param = nlohmann::json{{"userToken", token}}.dump();
    ASSERT_EQ(param.find(token), std::string::npos) << "the test needs the escaped form";
    sendNativeCommand(context.native(), "SEND_USERTOKEN_TO_ANDROID", param);
    EXPECT_EQ(traces.of("native").at(0)["param"],
              "{'nativeCmd':'SEND_USERTOKEN_TO_ANDROID','nativeParam':{\"userToken\":\"***\"}}");
    context.diagnostics().setCouldPrint(true);
    std::vector<std::string> log;
    context.diagnostics().setLogSink([&log](std::string_view line) { log.emplace_back(line); });
    // One log line holds the escaped form followed by the raw one, and both have to come out as
    // asterisks.
    debugPrint(context, param, " ", token);
    EXPECT_EQ(log, std::vector<std::string>{"{\"userToken\":\"***\"} ***"});
}

// Sends events by each route and checks the kind they are traced under: posts made by the app are
// "post", and arrivals from the native side are "deliver".
TEST_F(HelpersTest, PostsAndDeliveriesAreTracedWithTheirParameter) {
    context.notifications().postObserver("PAY_FOR_CHARGE");
    native.deliverNativeNotification("INIT_ROOM_MEMBER_NUM", "3");
    ASSERT_EQ(traces.of("post").size(), 1u);
    EXPECT_EQ(traces.of("post")[0]["name"], "PAY_FOR_CHARGE");
    // A post without a parameter is traced with an explicit null, so the key is still there for
    // readers of the trace.
    EXPECT_TRUE(traces.of("post")[0]["param"].is_null());
    EXPECT_EQ(traces.of("deliver").at(0)["param"], "3");
    context.native().deliverNativeNotification("PLAY_VIDEO_BEGIN");
    EXPECT_EQ(traces.of("deliver").size(), 2u) << "the traced face of the bridge delivers too";
    // A picture arrival travels through the message table, but it is a delivery all the same.
    native.postMessage("UPDATE_SCROLL_VIEW");
    ASSERT_EQ(traces.of("deliver").size(), 3u);
    EXPECT_EQ(traces.of("deliver")[2],
              (nlohmann::ordered_json{{"name", "UPDATE_SCROLL_VIEW"}, {"param", nullptr}}));
}

class TextEntryTest : public HelpersTest {
  protected:
    // Stands in for a screen as the owner of a handler. The input code only needs a shared object
    // whose lifetime it can watch, so an int will do.
    std::shared_ptr<int> screen = std::make_shared<int>(1);
    std::vector<std::string> texts;
    TextEntryHandler record() {
        // The handler captures the fixture by pointer, which holds because the handler is used
        // within the test's own lifetime.
        return [this](const std::string& text) { texts.push_back(text); };
    }
};

// Follows a whole round trip: the service call opens the input, the name is observed, the
// delivered text reaches the handler, and one finished reply goes back.
TEST_F(TextEntryTest, OnIosTheServiceOpensTheInputAndTheTextComesBackOnce) {
    openTextEntry(context, {30, "请输入收货地址"}, screen, record());
    ASSERT_EQ(native.serviceCalls().size(), 1u);
    EXPECT_EQ(native.serviceCalls()[0].service, "SHOW_KIVO_TEXT_VIEW");
    EXPECT_EQ(native.serviceCalls()[0].param,
              R"({"textLimitCount":30,"titleText":"请输入收货地址"})");
    EXPECT_EQ(native.observedNames(), std::vector<std::string>{"KIVO_SEND_TEXT"});

    native.deliverNativeNotification("KIVO_SEND_TEXT", R"({"textContent":"上海市 1 号"})");
    EXPECT_EQ(texts, std::vector<std::string>{"上海市 1 号"});
    const auto finished = native.callsTo("KIVO_SEND_TEXT_FINISHED");
    ASSERT_EQ(finished.size(), 1u);
    // Both sides are parsed before comparing, so spacing and key order in the reply do not matter,
    // only its keys and values.
    EXPECT_EQ(nlohmann::json::parse(finished[0].param),
              nlohmann::json::parse(R"({"success":true,"returnCode":"success",
                  "resultView":"操作成功","resultDesc":"操作成功","resultCode":"00000"})"));
}

TEST_F(TextEntryTest, OnAndroidACommandOpensTheInput) {
    // The platform decides the route at the moment of opening, so it is set before openTextEntry()
    // is called.
    context.session().setTargetPlatform(TargetPlatform::android);
    openTextEntry(context, {11, "手机号"}, screen, record());
    EXPECT_EQ(
        native.commands(),
        std::vector<std::string>{
            R"({'nativeCmd':'SHOW_KIVO_TEXT_VIEW','nativeParam':{"textLimitCount":11,"titleText":"手机号"}})"});
}

// Both screens use one notification name, so the second opening takes over the handler and the
// first screen hears nothing.
TEST_F(TextEntryTest, TheLaterScreenReceivesAndAClosedOneNothing) {
    auto later = std::make_shared<int>(2);
    std::vector<std::string> laterTexts;
    openTextEntry(context, {10, "a"}, screen, record());
    openTextEntry(context, {10, "b"}, later,
                  [&](const std::string& text) { laterTexts.push_back(text); });
    native.deliverNativeNotification("KIVO_SEND_TEXT", R"({"textContent":"hi"})");
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(laterTexts, std::vector<std::string>{"hi"});

    // Dropping the owner without any explicit removal is enough to stop deliveries; the count
    // stays at the one text received before.
    later.reset();
    native.deliverNativeNotification("KIVO_SEND_TEXT", R"({"textContent":"late"})");
    EXPECT_EQ(laterTexts.size(), 1u);
}

TEST_F(TextEntryTest, AnUnreadableDeliveryClosesTheInputButReachesNoOne) {
    // The input is opened once for all four deliveries, so an unusable one must not unregister the
    // handler.
    openTextEntry(context, {10, "a"}, screen, record());
    // The cases are an absent parameter, text that is not JSON, an object without the key, and a
    // key holding a number. Each still gets a finished reply, which makes four.
    for (const NotificationParam& param :
         {NotificationParam{}, NotificationParam{"not json"}, NotificationParam{R"({"x":1})"},
          NotificationParam{R"({"textContent":5})"}}) {
        native.deliverNativeNotification("KIVO_SEND_TEXT", param);
    }
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(native.callsTo("KIVO_SEND_TEXT_FINISHED").size(), 4u);
}

}  // namespace
}  // namespace pelora
