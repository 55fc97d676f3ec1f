/*
 * Drives the claw-steering panel on simulated time and checks which commands reach the room. Two
 * plain tests cover the rules for direction words and the countdown; the rest open the real panel
 * in a room through the fixture, send it touches or direct calls, advance the clock and compare
 * the sent commands in order. A panel passes through a covered count-in of 2.4 s, then a 30 s
 * countdown with steering, and ends in a single drop. Steering tests therefore go through
 * openSteering, since presses made earlier are refused.
 */
#include "src/app/views/DollMain/Opertion/OpertionLayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/render/Renderer.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollMain/Opertion/OpertionRules.h"
#include "tests/app/views/DollMain/RoomPanelApp.h"

namespace pelora::test {
namespace {

using Words = std::vector<std::string>;

// The second argument is true for the main camera. Seen from the side the same button means
// another word: up is BACK in front but LEFT from the side.
TEST(OpertionRules, DirectionWordsFollowTheCameraShown) {
    struct Case {
        Direction button;
        const char* front;
        const char* side;
    };
    const Case cases[] = {
        {Direction::up, "BACK", "LEFT"},
        {Direction::right, "RIGHT", "BACK"},
        {Direction::down, "FRONT", "RIGHT"},
        {Direction::left, "LEFT", "FRONT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.front);
        EXPECT_EQ(opertion::directionWord(c.button, true), c.front);
        EXPECT_EQ(opertion::directionWord(c.button, false), c.side);
    }
}

TEST(OpertionRules, CountdownReadsTheShownSecondsAndStopsAtZero) {
    struct Case {
        const char* shown;
        int next;
        bool finished;
    };
    // Text that is not wholly a number counts as no time left: "12abc" gives 0 and finished, not
    // 11. Reaching 0 is itself the finish, so "1" already ends the countdown.
    const Case cases[] = {
        {"30", 29, false}, {"2", 1, false}, {"1", 0, true},     {"0", 0, true},
        {"-4", 0, true},   {"", 0, true},   {"12abc", 0, true}, {"秒", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const auto step = opertion::countdownTick(opertion::readSeconds(c.shown));
        EXPECT_EQ(step.value, c.next);
        EXPECT_EQ(step.finished, c.finished);
    }
}

class OpertionLayerTest : public ::testing::Test, protected RoomPanelApp {
  protected:
    // Three numbers of 0.8 s each: 0.4 s growing, 0.2 s staying and 0.2 s fading.
    static constexpr double kCountIn = 2.4;

    // The fixture keeps its own share of the panel, so a test can still inspect it after it leaves
    // the room's layout. A test that wants it destroyed must also reset this member.
    std::shared_ptr<opertionLayer> open() {
        panel = opertionLayer::create(context, room);
        roomLayout->addChild(panel);
        return panel;
    }
    // Opened and past the count-in, as steering begins.
    std::shared_ptr<opertionLayer> openSteering() {
        open();
        app.advance(kCountIn);
        return panel;
    }
    // The lookups below are dereferenced unchecked; LayoutHoldsEveryNameThePanelLooksUp guards the
    // names they rely on.
    Text& timeText() { return *seekWidgetByName<Text>(static_cast<Node&>(*panel), "Text_time"); }
    ImageView& countImage() {
        return *seekWidgetByName<ImageView>(static_cast<Node&>(*panel), "Image_321");
    }
    Node& cover() { return *WidgetLookup::findNode(*panel, "Panel_cover"); }
    // Works from the world box, so the point stays right however the panel is placed or scaled.
    Vec2 centreOf(const char* name) {
        const Rect box = app.require(name).worldBoundingBox();
        return {box.minX() + box.size.width / 2, box.minY() + box.size.height / 2};
    }
    // A finger on a button, as the screen's touches deliver it.
    void fingerDown(const char* name, int finger = 0) { app.touchBegan(centreOf(name), finger); }
    // Must be given the same finger number as the matching fingerDown; separate numbers let two
    // presses overlap.
    void fingerUp(const char* name, int finger = 0) { app.touchEnded(centreOf(name), finger); }

    std::shared_ptr<opertionLayer> panel;
};

TEST_F(OpertionLayerTest, LayoutHoldsEveryNameThePanelLooksUp) {
    using Check = std::function<bool(Node&, const std::string&)>;
    // The null pointer passed in only carries the type T to the lambda; its value is never read.
    auto is = []<class T>(T*) -> Check {
        return [](Node& root, const std::string& name) {
            return findWidgetByName<T>(root, name) != nullptr;
        };
    };
    const std::pair<const char*, Check> names[] = {
        {"Text_time", is((Text*)nullptr)},      {"Image_321", is((ImageView*)nullptr)},
        {"Panel_cover", is((Panel*)nullptr)},   {"Button_up", is((Button*)nullptr)},
        {"Button_right", is((Button*)nullptr)}, {"Button_down", is((Button*)nullptr)},
        {"Button_left", is((Button*)nullptr)},  {"Button_catch", is((Button*)nullptr)},
    };
    WidgetPtr root = context.loadLayout(opertionLayer::kLayout);
    for (const auto& [name, check] : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(check(*root, name));
    }
    EXPECT_EQ(seekWidgetByName<Text>(root, "Text_time")->string(), "30");
    EXPECT_EQ(seekWidgetByName<ImageView>(root, "Image_321")->pictureName(),
              "DollRoom/rednum_3.png");
    EXPECT_EQ(root->contentSize().width, opertionLayer::kAuthoredWidth);
}

TEST_F(OpertionLayerTest, SpansTheScreenInsideTheRoomsLayout) {
    open();
    const Rect box = panel->worldBoundingBox();
    EXPECT_FLOAT_EQ(box.size.width, kWinW);
    EXPECT_FLOAT_EQ(box.size.height, kWinH);
}

TEST_F(OpertionLayerTest, CountsInThreeTwoOneOverCoveredControlsFor2Point4Seconds) {
    open();
    EXPECT_TRUE(cover().isVisible());
    EXPECT_EQ(countImage().pictureName(), "DollRoom/rednum_3.png");
    EXPECT_FLOAT_EQ(countImage().scale(), 0);
    EXPECT_EQ(timeText().string(), "30");

    // Each number grows in 0.4 s (overshooting), stays 0.2 s and fades in 0.2 s.
    app.advance(0.2);
    EXPECT_GT(countImage().scale(), 0.5f);
    app.advance(0.2);
    EXPECT_FLOAT_EQ(countImage().scale(), 1);
    EXPECT_EQ(countImage().opacity(), 255);
    // This is 0.7 s in, halfway through the fade that runs from 0.6 s to 0.8 s.
    app.advance(0.3);
    EXPECT_LT(countImage().opacity(), 255);
    app.advance(0.1);
    EXPECT_EQ(countImage().pictureName(), "DollRoom/rednum_2.png");
    EXPECT_EQ(countImage().opacity(), 255);
    // At 1.6 s the third number starts, and 0.79 s more leaves the count-in 0.01 s short of its
    // end.
    app.advance(0.8);
    EXPECT_EQ(countImage().pictureName(), "DollRoom/rednum_1.png");

    // A finger on the controls meets the cover until the count-in ends.
    app.advance(0.79);
    EXPECT_TRUE(cover().isVisible());
    EXPECT_TRUE(panel->isCountingIn());
    app.tapAt(centreOf("Button_up"));
    app.tapAt(centreOf("Button_catch"));
    // A direct call does not pass through the cover, so this shows that the panel itself refuses
    // directions during the count-in.
    panel->pressDirection(Direction::left);
    EXPECT_EQ(sentCommands(), Words{});
    EXPECT_FALSE(panel->isCountingDown());

    app.advance(0.01);
    EXPECT_FALSE(cover().isVisible());
    EXPECT_FALSE(panel->isCountingIn());
    // The picture is left hidden by its scale with full opacity restored, not by the fade.
    EXPECT_FLOAT_EQ(countImage().scale(), 0);
    EXPECT_EQ(countImage().opacity(), 255);
    EXPECT_TRUE(panel->isCountingDown());
    EXPECT_EQ(timeText().string(), "30");
    app.tapAt(centreOf("Button_up"));
    EXPECT_EQ(sentCommands(), Words{"BACK"});
}

TEST_F(OpertionLayerTest, AHoldOfJustOverASecondSendsSixCommandsAndStopsAtTheRelease) {
    openSteering();
    fingerDown("Button_right");
    EXPECT_EQ(sentCommands(), Words{"RIGHT"});
    // Sends fall at 0, 0.2, 0.4, 0.6, 0.8 and 1.0 s, which makes six. Stopping at 1.05 s keeps the
    // release clear of the edge of a repeat.
    app.advance(1.05);
    fingerUp("Button_right");
    EXPECT_EQ(sentCommands(), Words(6, "RIGHT"));
    app.advance(2);
    EXPECT_EQ(sentCommands().size(), 6u);
    EXPECT_FALSE(panel->isRepeating());

    const auto body = lastBody("dollCommand.json");
    EXPECT_NE(body.find("'machineId':'17'"), std::string::npos) << body;
}

TEST_F(OpertionLayerTest, TheWordIsTakenAtFingerDownAndKeptAcrossACameraSwitch) {
    openSteering();
    // Through the side camera up means LEFT. The sends at 0 and 0.2 s come before the switch at
    // 0.25 s, the one at 0.4 s after it, and all three keep the word of the press.
    room->cameraMain = false;
    fingerDown("Button_up");
    app.advance(0.25);
    room->cameraMain = true;
    app.advance(0.2);
    fingerUp("Button_up");
    EXPECT_EQ(sentCommands(), Words({"LEFT", "LEFT", "LEFT"}));

    // The next press reads the camera again.
    app.advance(0.3);
    fingerDown("Button_up");
    fingerUp("Button_up");
    EXPECT_EQ(sentCommands().back(), "BACK");
}

TEST_F(OpertionLayerTest, CommandsAreSpacedAtLeast018SecondsApart) {
    struct Case {
        const char* name;
        double gap;
        size_t sent;
    };
    // A tap sends at once unless the last command went out less than 0.18 s before.
    const Case cases[] = {
        {"two taps 0.1 s apart send only the first", 0.1, 1},
        {"two taps 0.17 s apart send only the first", 0.17, 1},
        {"two taps 0.25 s apart send both", 0.25, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case compares the whole list of commands, so those of the previous case have to go
        // first.
        traces.lines.clear();
        openSteering();
        fingerDown("Button_left");
        fingerUp("Button_left");
        app.advance(c.gap);
        fingerDown("Button_down");
        fingerUp("Button_down");
        // Leaves time for a late send to show: a tap inside the gap is dropped, not queued until
        // the gap is over.
        app.advance(1);
        const Words expected = c.sent == 1 ? Words{"LEFT"} : Words{"LEFT", "FRONT"};
        EXPECT_EQ(sentCommands(), expected);
        // Otherwise the next case would have two panels in the room, both holding buttons of the
        // same names.
        panel->removeFromParent();
    }
}

TEST_F(OpertionLayerTest, APressOfAnotherDirectionTakesOverTheRepeatAndEitherLiftStopsIt) {
    openSteering();
    fingerDown("Button_up", 0);
    app.advance(0.3);
    fingerDown("Button_left", 1);
    app.advance(0.45);
    // The new word's first send came 0.1 s after the last repeat, within the 0.18 s gap;
    // its repeats at 0.2 s and 0.4 s went out.
    EXPECT_EQ(sentCommands(), Words({"BACK", "BACK", "LEFT", "LEFT"}));
    // Finger 0 is not the one whose word is repeating, yet lifting it ends the repeat while finger
    // 1 is still down.
    fingerUp("Button_up", 0);
    app.advance(1);
    EXPECT_EQ(sentCommands().size(), 4u);
    fingerUp("Button_left", 1);
    EXPECT_EQ(sentCommands().size(), 4u);
}

TEST_F(OpertionLayerTest, TheDropHappensOnceWhoeverAsks) {
    openSteering();
    app.tap("Button_catch");
    app.tap("Button_catch");
    panel->doCatch();
    EXPECT_EQ(sentCommands(), Words{"CATCH"});
    // The room is told to wait for a result before its cover goes up, and both happen once for
    // three requests.
    EXPECT_EQ(room->calls, Words({"setWaitingResult(true)", "showCatchingCover"}));
    EXPECT_EQ(analytics("DoCatch"), 1u);
    // Both taps on the button count as clicks although the second drops nothing; the direct
    // doCatch call adds none.
    EXPECT_EQ(clicks(), 2u);
    EXPECT_TRUE(panel->isCatch());
    // The countdown stopped where it was.
    EXPECT_FALSE(panel->isCountingDown());
    // Longer than the whole 30 s countdown, so one still running would change the text and ask for
    // another drop.
    app.advance(40);
    EXPECT_EQ(timeText().string(), "30");
    EXPECT_EQ(sentCommands(), Words{"CATCH"});
}

TEST_F(OpertionLayerTest, TheCountdownReachingZeroShowsZeroAndDropsTheClaw) {
    openSteering();
    app.advance(1);
    EXPECT_EQ(timeText().string(), "29");
    // At 29 s the text reads 1 and nothing has been sent; the tick to 0, one second later, is what
    // drops the claw.
    app.advance(28);
    EXPECT_EQ(timeText().string(), "1");
    EXPECT_EQ(sentCommands(), Words{});
    app.advance(1);
    EXPECT_EQ(timeText().string(), "0");
    EXPECT_EQ(sentCommands(), Words{"CATCH"});
    EXPECT_TRUE(room->waitingResult);
    EXPECT_FALSE(panel->isCountingDown());

    // A press of catch after the time ran out sends nothing more.
    app.tap("Button_catch");
    app.advance(5);
    EXPECT_EQ(timeText().string(), "0");
    EXPECT_EQ(sentCommands(), Words{"CATCH"});
}

TEST_F(OpertionLayerTest, AHeldRepeatOutlivesTheDropButNoNewPressStarts) {
    openSteering();
    fingerDown("Button_down");
    app.advance(0.1);
    // CATCH goes out only 0.1 s after FRONT, and the repeat follows 0.1 s after CATCH, so the 0.18
    // s spacing between directions does not hold back either. The repeats come at 0.2 s and 0.4 s.
    panel->doCatch();
    app.advance(0.35);
    EXPECT_EQ(sentCommands(), Words({"FRONT", "CATCH", "FRONT", "FRONT"}));
    fingerUp("Button_down");
    panel->pressDirection(Direction::up);
    app.advance(1);
    EXPECT_EQ(sentCommands().size(), 4u);
}

TEST_F(OpertionLayerTest, ADropDuringTheCountInSendsCatchAndNoCountdownFollows) {
    open();
    app.advance(1);
    // Unlike a direction, a drop asked for directly is accepted during the count-in. The count-in
    // would end at 2.4 s, and the check at 2.5 s shows that no countdown starts after it.
    panel->doCatch();
    EXPECT_EQ(sentCommands(), Words{"CATCH"});
    app.advance(1.5);
    EXPECT_FALSE(panel->isCountingDown());
    app.advance(40);
    EXPECT_EQ(timeText().string(), "30");
    EXPECT_EQ(sentCommands(), Words{"CATCH"});
}

TEST_F(OpertionLayerTest, RemovalStopsEveryTimer) {
    struct Case {
        const char* name;
        double removeAt;
        bool hold;
    };
    // Times are measured from opening the panel. The last case removes it half a second before the
    // countdown would drop the claw by itself.
    const Case cases[] = {
        {"during the count-in", 1.0, false},
        {"while a direction is held", kCountIn + 0.5, true},
        {"just before the time runs out", kCountIn + 29.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        traces.lines.clear();
        room->calls.clear();
        open();
        if (c.hold) {
            app.advance(kCountIn);
            fingerDown("Button_up");
            app.advance(c.removeAt - kCountIn);
        } else {
            app.advance(c.removeAt);
        }
        const size_t before = sentCommands().size();
        // The layout and the fixture each give up their share, so the panel must be destroyed
        // here; a timer that still owned it would keep it alive and fail the check.
        std::weak_ptr<opertionLayer> weak = panel;
        panel->removeFromParent();
        panel.reset();
        EXPECT_TRUE(weak.expired());
        app.advance(40);
        EXPECT_EQ(sentCommands().size(), before);
        EXPECT_EQ(room->calls, Words{});
    }
}

TEST_F(OpertionLayerTest, WithTheRoomGoneNothingIsSent) {
    openSteering();
    // Drops the fixture's share of the room while the panel stays open. The 40 s below outlast the
    // countdown, so a drop at zero would show as well.
    room.reset();
    panel->pressDirection(Direction::up);
    panel->doCatch();
    app.advance(40);
    EXPECT_EQ(sentCommands(), Words{});
}

// Shots of the count-in and of steering over a stand-in for the live picture, kept for
// people to look at; the pixels checked are the ones a misplaced deck gets wrong first.
TEST_F(OpertionLayerTest, TheDeckLooksLikeTheDesign) {
    open();
    auto renderer = Renderer::createHeadless({750, 1334});
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "Opertion";
    std::filesystem::create_directories(folder);
    // Between 0.4 s and 0.6 s the 3 stands at full size and opacity, which keeps the pixel check
    // steady.
    app.advance(0.5);
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "count-in.png").string());
    TexturePtr counting = renderer->readFrame();
    // The red 3 in the middle of the screen, over the video.
    const Color4B three = counting->pixelAt(375, 1334 - 800);
    // Rows count from the top of the frame, so 1334 - 800 means 800 above the bottom edge, and 375
    // is the middle of the 750 width.
    EXPECT_GT(three.r, 200);
    EXPECT_LT(three.g, 120);

    // Now 2.9 s in, so the cover and the red number are gone.
    app.advance(kCountIn);
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "steering.png").string());
    TexturePtr steering = renderer->readFrame();
    // The video shows above the deck; the deck is cream at its top edge.
    const Color4B video = steering->pixelAt(40, 300);
    EXPECT_LT(video.r, 100);
    const Color4B deck = steering->pixelAt(40, 1334 - 120);
    EXPECT_GT(deck.r, 230);
    EXPECT_GT(deck.g, 220);
}

}  // namespace
}  // namespace pelora::test
