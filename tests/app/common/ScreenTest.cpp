/*
 * Checks the base class of the app's screens through a small probe that mounts a layout, listens
 * for two notifications and one message, and counts what reaches it. The tests post through the
 * shared context and read the counters, which shows which screen holds a name at that moment. A
 * name has one holder: a newer screen takes it over, and a screen that leaves its parent gives up
 * only what it still holds. The closing tests move the app's clock by hand to look at a slide
 * before and after its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scene/Scene.h"
#include "src/app/common/Screen.h"
#include "tests/app/common/AppFixture.h"

namespace pelora {
namespace {

using test::kWinH;
using test::kWinW;

// A screen as a real one is written: it mounts a layout and listens through the base.
class ProbeScreen : public Screen {
  public:
    // Listening starts here, not when the screen joins a scene, so a new screen takes its names
    // over from a live one as soon as it is made.
    static std::shared_ptr<ProbeScreen> create(AppContext& context, std::string name) {
        auto screen = std::make_shared<ProbeScreen>(context, std::move(name));
        screen->root = screen->mountLayout("HudLayer");
        screen->listen("PAY_SUCCESS", &ProbeScreen::paid);
        screen->listen("KIVO_SEND_TEXT", &ProbeScreen::text);
        screen->listenMessage("UPDATE_SCROLL_VIEW", &ProbeScreen::pictures);
        return screen;
    }
    ProbeScreen(AppContext& context, std::string name) : Screen(context, std::move(name)) {}

    void leave(Slide slide) { closeWith(slide); }
    int shownAgain = 0;

    WidgetPtr root;
    int payments = 0;
    int pictureUpdates = 0;
    std::vector<std::string> texts;

  private:
    void onShownAgain() override { ++shownAgain; }
    void paid() { ++payments; }
    // The marker keeps a post without a parameter apart from one with an empty text.
    void text(const NotificationParam& param) { texts.push_back(param.value_or("<absent>")); }
    void pictures() { ++pictureUpdates; }
};

class ScreenTest : public ::testing::Test, protected test::AppFixture {};

TEST_F(ScreenTest, MountsItsLayoutAtTheWindowsWidthAndIsNamedByItsType) {
    auto screen = ProbeScreen::create(context, "probeLayer");
    EXPECT_EQ(screen->name(), "probeLayer");
    // The layout is scaled by window width over layout width, which the next check pins at 2,
    // while the screen itself keeps the window's full size.
    EXPECT_FLOAT_EQ(screen->root->scaleX(), kWinW / kLayoutWidth);
    EXPECT_FLOAT_EQ(layoutScale(app.director()), 2.0f);
    EXPECT_FLOAT_EQ(screen->contentSize().width, kWinW);
    EXPECT_FLOAT_EQ(screen->contentSize().height, kWinH);
    EXPECT_EQ(screen->root->parent(), screen.get());
}

// A screen another one hid (the lobby under a room) hears that it is shown again; any other
// node is only made visible.
TEST_F(ScreenTest, AScreenShownAgainIsToldSoAndAPlainNodeIsOnlyShown) {
    auto screen = ProbeScreen::create(context, "probeLayer");
    auto plain = Node::create();
    for (Node* node : {static_cast<Node*>(screen.get()), plain.get()}) {
        node->setVisible(false);
        showScreenAgain(*node);
        EXPECT_TRUE(node->isVisible());
    }
    // One call came from the probe's turn in the loop. Hiding a screen must not count, nor must
    // showing the plain node.
    EXPECT_EQ(screen->shownAgain, 1);
}

TEST_F(ScreenTest, HandlersReachTheScreenAndAllGoWhenItCloses) {
    auto screen = ProbeScreen::create(context, "probeLayer");
    app.scene().addChild(screen);
    context.notifications().postObserver("PAY_SUCCESS");
    context.notifications().postObserver("KIVO_SEND_TEXT", std::string("hi"));
    context.notifications().postMessage("UPDATE_SCROLL_VIEW", std::nullopt);
    EXPECT_EQ(screen->payments, 1);
    EXPECT_EQ(screen->texts, std::vector<std::string>{"hi"});
    EXPECT_EQ(screen->pictureUpdates, 1);

    // The local pointer keeps the screen alive, so the handlers must go because it left its
    // parent, not because it was destroyed.
    screen->removeFromParent();
    EXPECT_FALSE(context.notifications().hasObserver("PAY_SUCCESS"));
    EXPECT_FALSE(context.notifications().hasObserver("KIVO_SEND_TEXT"));
    EXPECT_FALSE(context.notifications().hasMessageListener("UPDATE_SCROLL_VIEW"));
    context.notifications().postObserver("PAY_SUCCESS");
    EXPECT_EQ(screen->payments, 1);
}

TEST_F(ScreenTest, AClosingScreenLeavesANameALaterScreenTookOver) {
    std::vector<std::string> log;
    context.diagnostics().setCouldPrint(true);
    context.diagnostics().setLogSink([&](std::string_view line) { log.emplace_back(line); });

    auto first = ProbeScreen::create(context, "firstLayer");
    app.scene().addChild(first);
    auto second = ProbeScreen::create(context, "secondLayer");
    app.scene().addChild(second);
    // The first screen closes after the second took its names. Removing handlers by name alone
    // would silence the second screen here.
    first->removeFromParent();

    context.notifications().postObserver("PAY_SUCCESS");
    EXPECT_EQ(first->payments, 0);
    EXPECT_EQ(second->payments, 1);
#ifndef NDEBUG
    // Two notifications and a message taken from a live screen; nothing on first use.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0],
              "secondLayer takes the notification \"PAY_SUCCESS\" over from another screen");
#else
    // With NDEBUG defined, the takeover still happens but nothing is logged.
    EXPECT_TRUE(log.empty());
#endif
    // A screen that registers again over its own handler, or over a closed screen's, takes
    // nothing from anyone.
    log.clear();
    auto third = ProbeScreen::create(context, "thirdLayer");
    second->removeFromParent();
    auto fourth = ProbeScreen::create(context, "fourthLayer");
#ifndef NDEBUG
    // The third screen takes three names from the second, and the fourth takes three from the
    // third, which counts as live although it never joined a scene. The second's closing adds no
    // line, so 3 + 3 = 6.
    EXPECT_EQ(log.size(), 6u);
#endif
    (void)third;
    (void)fourth;
}

TEST_F(ScreenTest, ClosesOnceWithItsSlide) {
    auto screen = ProbeScreen::create(context, "probeLayer");
    app.scene().addChild(screen);
    screen->leave(Slide::Up);
    EXPECT_TRUE(screen->closing());
    app.advance(0.1);
    // A second close during the slide must be ignored. The screen is still attached at 0.25 s and
    // gone at 0.35 s; a slide started afresh at 0.1 s would end later than that.
    screen->leave(Slide::Up);
    app.advance(0.15);
    EXPECT_EQ(screen->parent(), &app.scene());
    EXPECT_NE(screen->position().y, 0.0f);
    app.advance(0.1);
    EXPECT_EQ(screen->parent(), nullptr);
    EXPECT_FALSE(context.notifications().hasObserver("PAY_SUCCESS"));
}

TEST_F(ScreenTest, NoSlideClosesAtOnce) {
    auto screen = ProbeScreen::create(context, "probeLayer");
    app.scene().addChild(screen);
    // The clock isn't moved before the check, so the removal has to happen within the call itself.
    screen->leave(Slide::None);
    EXPECT_EQ(screen->parent(), nullptr);
}

}  // namespace
}  // namespace pelora
