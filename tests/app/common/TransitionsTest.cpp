/*
 * Runs the screen transitions against a headless app whose clock moves only when a test advances
 * it, so positions can be read part-way through a slide. A test adds a screen to the scene, starts
 * a transition, then advances to just before and just after the expected end. Taps are counted to
 * see whether touches get through, and the trace lines show what was reported about screens
 * opening and closing.
 */
#include <gtest/gtest.h>

#include "platform/scene/Scene.h"
#include "platform/ui/Panel.h"
#include "src/app/common/Transitions.h"
#include "tests/app/common/AppFixture.h"

namespace pelora {
namespace {

using test::kWinH;
using test::kWinW;
// Makes a screen with the given name that raises the counter for a tap that reaches it; the
// counter must outlive the screen.
constexpr auto makeScreen = test::makeTapCountingScreen;

class TransitionsTest : public ::testing::Test, protected test::AppFixture {
  protected:
    const Vec2 centre{kWinW / 2, kWinH / 2};
};

TEST_F(TransitionsTest, CoverSwallowsTouchesForItsDelayOnly) {
    int taps = 0;
    auto screen = makeScreen("lobby", &taps);
    app.scene().addChild(screen);
    addCoverLayerWithDelayTime(context, app.scenePtr());
    // The two looks fall at 0.29 and 0.31 seconds, on either side of the default delay of 0.3.
    app.advance(0.29);
    app.tapAt(centre);
    EXPECT_EQ(taps, 0);
    app.advance(0.02);
    app.tapAt(centre);
    EXPECT_EQ(taps, 1);
}

TEST_F(TransitionsTest, CoverIsTwiceTheWindowCentredAndGoesWithItsHost) {
    auto host = Node::create();
    // The host stands away from the origin, so the cover is centred on the window only if the
    // host's own offset is taken out.
    host->setPosition(100, 200);
    app.scene().addChild(host);
    // Five seconds is far longer than this test runs, so the cover can only go because its host
    // does.
    auto cover = addCoverLayerWithDelayTime(context, host, 5.0f);
    EXPECT_EQ(cover->localZOrder(), 999);
    const Rect box = cover->worldBoundingBox();
    EXPECT_FLOAT_EQ(box.size.width, 2 * kWinW);
    EXPECT_FLOAT_EQ(box.size.height, 2 * kWinH);
    EXPECT_FLOAT_EQ(box.origin.x + box.size.width / 2, kWinW / 2);
    EXPECT_FLOAT_EQ(box.origin.y + box.size.height / 2, kWinH / 2);

    int taps = 0;
    // At order -1 the screen lies beneath the host, so a cover left behind would still swallow the
    // tap.
    app.scene().addChild(makeScreen("below", &taps), -1);
    host->removeFromParent();
    app.tapAt(centre);
    EXPECT_EQ(taps, 1);
}

TEST_F(TransitionsTest, VerticalSlidesEndAtTheirPlaceAndTimeWithTheirEasing) {
    int taps = 0;
    auto screen = makeScreen("UserLayer", &taps);
    app.scene().addChild(screen);
    openLayerWithAction(context, screen);
    // The start position is set by the call itself, before any frame has run.
    EXPECT_FLOAT_EQ(screen->positionY(), -kWinH);
    app.advance(0.15);
    // Decelerating: past half the way at half the time.
    EXPECT_GT(screen->positionY(), -kWinH / 2 + 100);
    app.advance(0.15);
    EXPECT_FLOAT_EQ(screen->positionY(), 0);
    EXPECT_FLOAT_EQ(screen->positionX(), 0);

    closeLayerWithAction(context, screen);
    app.advance(0.15);
    // Accelerating: short of half the way at half the time.
    EXPECT_GT(screen->positionY(), -kWinH / 2 + 100);
    // This makes 0.29 of the 0.3 seconds; the last 0.01 below ends the slide and takes the screen
    // out of its parent.
    app.advance(0.14);
    EXPECT_EQ(screen->parent(), &app.scene()) << "still there (and touchable) until it ends";
    app.advance(0.01);
    EXPECT_EQ(screen->parent(), nullptr);
}

TEST_F(TransitionsTest, HorizontalSlidesDecelerateBothWays) {
    int taps = 0;
    auto screen = makeScreen("DepositRecordLayer", &taps);
    app.scene().addChild(screen);
    openLayerWithActionHorizontal(context, screen);
    EXPECT_FLOAT_EQ(screen->positionX(), kWinW);
    app.advance(0.15);
    // A linear slide would stand at exactly half the width here, so the margin of 50 tells the
    // easing from a linear one.
    EXPECT_LT(screen->positionX(), kWinW / 2 - 50);
    app.advance(0.15);
    EXPECT_FLOAT_EQ(screen->positionX(), 0);

    closeLayerWithActionHorizontal(context, screen);
    app.advance(0.15);
    EXPECT_GT(screen->positionX(), kWinW / 2 + 50);  // sine-out: most of the way already
    app.advance(0.15);
    EXPECT_EQ(screen->parent(), nullptr);
}

TEST_F(TransitionsTest, SlidesTravelOneWindowOnScreenInsideAScaledParent) {
    auto parent = Node::create();
    parent->setScale(2);
    app.scene().addChild(parent);
    auto screen = Node::create();
    parent->addChild(screen);
    openLayerWithAction(context, screen);
    // The parent doubles everything, so half a window in its units is a whole window on screen.
    EXPECT_FLOAT_EQ(screen->positionY(), -kWinH / 2);
    app.advance(0.3);
    EXPECT_FLOAT_EQ(screen->positionY(), 0);
}

// A screen built like a cover dialog: its layout root scaled by 2, the base panel inside.
struct CoverScreen {
    std::shared_ptr<Node> screen = Node::create();
    std::shared_ptr<Panel> base = Panel::create();
    CoverScreen() {
        screen->setName("LackMoneyLayer");
        auto root = Panel::create();
        root->setContentSize({375, 667});
        // With this scale the root's 375 x 667 units cover 750 x 1334 on screen, so distances
        // inside it are half the distances seen.
        root->setScale(2);
        screen->addChild(root);
        // The cover transitions look the moving panel up by this name and throw when it is not
        // there.
        base->setName("basePanel");
        base->setContentSize({300, 200});
        base->setPosition(37, 230);
        root->addChild(base);
    }
};

TEST_F(TransitionsTest, CoverDialogDropsFromTheLayoutTopOvershootingOnTheWay) {
    CoverScreen dialog;
    app.scene().addChild(dialog.screen);
    openCoverLayerWithAction(context, dialog.screen);
    // 667 is the height of the layout root: the panel starts with its origin at the top edge and
    // keeps its x.
    EXPECT_EQ(dialog.base->position(), (Vec2{37, 667}));
    app.advance(0.05);
    EXPECT_GT(dialog.base->positionY(), 667) << "back-in pulls back before it falls";
    app.advance(0.25);
    EXPECT_EQ(dialog.base->position(), (Vec2{37, 230}));

    closeCoverLayerWithAction(context, dialog.screen);
    app.advance(0.29);
    EXPECT_EQ(dialog.screen->parent(), &app.scene());
    // 230 - 300 is -70, so the panel is already well below the layout with 0.01 seconds to go.
    EXPECT_LT(dialog.base->positionY(), 230 - 300);
    app.advance(0.01);
    EXPECT_EQ(dialog.screen->parent(), nullptr);
    EXPECT_FLOAT_EQ(dialog.base->positionY(), 230 - kWinH / 2) << "one window on screen";
}

TEST_F(TransitionsTest, CoverTransitionWithoutBasePanelNamesTheScreen) {
    auto screen = Node::create();
    screen->setName("PostLayer");
    // Caught by hand rather than with EXPECT_THROW so that the message can be searched for both
    // names.
    try {
        openCoverLayerWithAction(context, screen);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("PostLayer"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("basePanel"), std::string::npos);
    }
}

TEST_F(TransitionsTest, BackdropAndDialogPopIn) {
    auto backdrop = getBgCover(context);
    EXPECT_EQ(backdrop->contentSize(), (Size{kWinW, kWinH}));
    EXPECT_EQ(backdrop->backgroundColor(), (Color3B{0, 0, 0}));
    EXPECT_EQ(backdrop->backgroundOpacity(), 51);
    int taps = 0;
    app.scene().addChild(makeScreen("below", &taps));
    // Added after the screen at the same order, so the backdrop lies above it and meets the touch
    // first.
    app.scene().addChild(backdrop);
    app.tapAt(centre);
    EXPECT_EQ(taps, 0) << "the backdrop takes every touch";

    auto dialog = Node::create();
    dialog->setVisible(false);
    app.scene().addChild(dialog);
    easeShowDialog(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->scale(), 0);
    float peak = 0;
    // The peak is kept frame by frame, because the scale is back at 1 when the loop ends and the
    // overshoot could no longer be seen.
    for (int i = 0; i < 18; ++i) {
        app.frame();
        peak = std::max(peak, dialog->scale());
    }
    EXPECT_GT(peak, 1.05f) << "back-out overshoots";
    EXPECT_FLOAT_EQ(dialog->scale(), 1);
}

TEST_F(TransitionsTest, ClosingAScreenMidTransitionIsSafe) {
    int taps = 0;
    auto opening = makeScreen("UserLayer", &taps);
    auto closing = makeScreen("SettingLayer", &taps);
    CoverScreen dialog;
    // Both pointer types are converted to Node so that the braced list has a single element type.
    for (const auto& screen :
         {std::shared_ptr<Node>(opening), std::shared_ptr<Node>(closing), dialog.screen}) {
        app.scene().addChild(screen);
    }
    openLayerWithAction(context, opening);
    closeLayerWithAction(context, closing);
    closeCoverLayerWithAction(context, dialog.screen);
    app.advance(0.1);
    // Weak pointers show whether a transition that was cut short still keeps its screen alive.
    std::weak_ptr<Node> watch[] = {opening, closing, dialog.screen};
    opening->removeFromParent();
    closing->removeFromParent();
    dialog.screen->removeFromParent();
    opening.reset();
    closing.reset();
    // Assigning a new dialog drops the last references this test holds to the old screen and its
    // panel.
    dialog = CoverScreen();
    // Runs well past the 0.3 seconds of each transition, so anything left over would have had its
    // turn.
    app.advance(1.0);
    for (const auto& weak : watch)
        EXPECT_TRUE(weak.expired());
    // Removed by their own code, not by the transitions: no close lines.
    for (const auto& line : traces.of("screen"))
        EXPECT_NE(line["event"], "close");
}

TEST_F(TransitionsTest, ScreensAreTracedOpenAndClosedOnce) {
    int taps = 0;
    auto screen = makeScreen("UserLayer", &taps);
    app.scene().addChild(screen);
    openLayerWithAction(context, screen);
    // The transition has already reported this screen, so a second report must not add a line; the
    // count of two below would become three.
    reportScreenOpened(context, screen);
    app.advance(0.3);
    closeLayerWithAction(context, screen);
    app.advance(0.3);
    const auto lines = traces.of("screen");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (nlohmann::ordered_json{{"name", "UserLayer"}, {"event", "open"}}));
    EXPECT_EQ(lines[1], (nlohmann::ordered_json{{"name", "UserLayer"}, {"event", "close"}}));
}

}  // namespace
}  // namespace pelora
