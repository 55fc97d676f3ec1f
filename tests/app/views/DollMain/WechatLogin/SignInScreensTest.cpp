/*
 * Drives the sign-in screens through a headless app: the login page of a first start and the
 * agreement page that opens over it. A test brings up the login with showLogin(), taps widgets by
 * name, and reads the outcome from the recorded native commands, click sounds and screen trace.
 * Time is virtual, so touch guards and slides move on only as the test advances the app.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/Button.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollMain/Agree/AgreeLayer.h"
#include "src/app/views/DollMain/WechatLogin/WechatLoginLayer.h"
#include "tests/app/views/DollMain/SignInApp.h"

namespace pelora::test {
namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own app, preferences
// and records.
class SignInScreensTest : public ::testing::Test, public SignInApp {
  protected:
    // The login screen of a first start on Android.
    Node& showLogin() {
        start(TargetPlatform::android);
        // The start has to come first: reply() fails the test if no request to this endpoint is
        // waiting.
        reply("getSystemConfig.json", configReply());
        auto login = scene->loginLayer();
        EXPECT_TRUE(login);
        return *login;
    }
};

TEST_F(SignInScreensTest, LayoutsHoldEveryNameTheCodeLooksUp) {
    using Check = std::function<bool(Node&, const std::string&)>;
    // Turns a widget type into a lookup that can be stored in the table. The pointer argument only
    // lets the compiler deduce T; it is never dereferenced, so null will do.
    auto is = []<class T>(T*) -> Check {
        return [](Node& root, const std::string& name) {
            return findWidgetByName<T>(root, name) != nullptr;
        };
    };
    struct Case {
        const char* layout;
        const char* within;  // the panel the code looks the widget up in
        const char* name;
        Check check;
    };
    const std::vector<Case> cases{
        {"bottomLayer", nullptr, "basePanel", is((Panel*)nullptr)},
        {"bottomLayer", "basePanel", "reconnectBtn", is((Button*)nullptr)},
        {"bottomLayer", "basePanel", "reconnectLbl", is((Text*)nullptr)},
        {"WechatLoginLayer", nullptr, "basePanel", is((Panel*)nullptr)},
        {"WechatLoginLayer", "basePanel", "wechatButton", is((Button*)nullptr)},
        {"WechatLoginLayer", "basePanel", "introPanel", is((Panel*)nullptr)},
        {"AgreeLayer", nullptr, "ScrollView_1", is((ScrollView*)nullptr)},
        {"AgreeLayer", nullptr, "intro_text", is((Text*)nullptr)},
        {"AgreeLayer", nullptr, "backBtn", is((Button*)nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + ": " + c.name);
        // Keeps the layout alive through the checks, as `scope` is only a raw pointer into it.
        WidgetPtr root = context.loadLayout(c.layout);
        // The search starts where the code starts it. A reconnectBtn moved out of basePanel would
        // fail here although the layout still contains it.
        Node* scope = c.within ? WidgetLookup::findNode(*root, c.within) : root.get();
        ASSERT_NE(scope, nullptr);
        EXPECT_TRUE(c.check(*scope, c.name));
    }
}

TEST_F(SignInScreensTest, WechatButtonAsksForTheLoginSilently) {
    showLogin();
    auto button = findWidgetByName<Button>(*scene->loginLayer(), "wechatButton");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isPressedActionEnabled());

    app.tap("wechatButton");
    const auto sent = commands();
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // sent.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().name, "BEGIN_AUTH");
    EXPECT_EQ(sent.back().param, "{'platform':'WechatSession'}");
    // Unlike the agreement link, this button plays no click sound.
    EXPECT_TRUE(native.effects().empty());
}

TEST_F(SignInScreensTest, AgreementOpensOverTheLoginWithoutMovingAndGuardsDoubleTaps) {
    Node& login = showLogin();
    app.tap("introPanel");
    ASSERT_EQ(native.effects().size(), 1u);
    EXPECT_EQ(native.effects()[0].path, kClickButtonSound);

    NodePtr agreement = login.getChildByName("AgreeLayer");
    ASSERT_TRUE(agreement);
    // The page is in its final place as soon as it is added, with no action left to move it.
    EXPECT_EQ(agreement->position(), (Vec2{0, 0}));
    EXPECT_EQ(agreement->numberOfRunningActions(), 0u);
    EXPECT_EQ(traces.of("screen").back(),
              (nlohmann::ordered_json{{"name", "AgreeLayer"}, {"event", "open"}}));

    // For 0.3 s the login screen takes no touches, the new page's included.
    app.advance(0.25);
    app.tap("backBtn");
    EXPECT_EQ(native.effects().size(), 1u);
    // 0.25 + 0.06 = 0.31 s, just past the guard, so the same tap now counts and adds the second
    // click.
    app.advance(0.06);
    app.tap("backBtn");
    EXPECT_EQ(native.effects().size(), 2u);
}

TEST_F(SignInScreensTest, AgreementTextScrollsInsideTheViewFromItsTop) {
    auto page = AgreeLayer::create(context);
    auto scroll = findWidgetByName<ScrollView>(*page, "ScrollView_1");
    auto text = findWidgetByName<Text>(*page, "intro_text");
    ASSERT_TRUE(scroll && text);

    // The text has to sit in the inner container, because that is the part that moves when
    // scrolling.
    EXPECT_EQ(text->parent(), &scroll->innerContainer());
    EXPECT_FALSE(scroll->isScrollBarEnabled());
    EXPECT_TRUE(scroll->isBounceEnabled());
    const Size inner = scroll->innerContainerSize();
    EXPECT_GT(text->contentSize().height, scroll->contentSize().height)
        << "the agreement is long enough to scroll";
    // The scrollable area takes its height from the text and its width from the view, so it
    // scrolls up and down only.
    EXPECT_FLOAT_EQ(inner.height, text->contentSize().height);
    EXPECT_FLOAT_EQ(inner.width, scroll->contentSize().width);
    const Rect box = text->boundingBox();
    EXPECT_NEAR(box.origin.x + box.size.width / 2, inner.width / 2, 0.01);
    EXPECT_NEAR(box.origin.y, 0, 0.01);
    // The top of the content at the top of the view.
    EXPECT_NEAR(scroll->innerContainerPosition().y, scroll->contentSize().height - inner.height,
                0.01);
}

TEST_F(SignInScreensTest, BackButtonSlidesThePageAwayWhenTheTouchEnds) {
    Node& login = showLogin();
    app.tap("introPanel");
    // Waits out the 0.3 s touch guard; an earlier touch on the back button would be ignored.
    app.advance(0.31);
    // Drops the click of the opening tap, so that the counts below start from zero.
    native.clearRecords();

    Node& back = app.require("backBtn");
    const Rect box = back.worldBoundingBox();
    const Vec2 centre{box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2};
    // The tap is split into its two halves so that the state between them can be checked.
    app.touchBegan(centre);
    EXPECT_TRUE(native.effects().empty()) << "nothing happens until the finger lifts";
    app.touchEnded(centre);
    EXPECT_EQ(native.effects().size(), 1u);

    // The slide lasts 0.3 s: the page is still there at 0.29 s and gone at 0.31 s.
    app.advance(0.29);
    EXPECT_TRUE(login.getChildByName("AgreeLayer"));
    app.advance(0.02);
    EXPECT_FALSE(login.getChildByName("AgreeLayer"));
    EXPECT_EQ(traces.of("screen").back(),
              (nlohmann::ordered_json{{"name", "AgreeLayer"}, {"event", "close"}}));
    EXPECT_TRUE(scene->loginLayer());
}

}  // namespace
}  // namespace pelora::test
