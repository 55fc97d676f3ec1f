/*
 * Checks the actions a node can run and the easing curves that shape them. Most tests add a node
 * to a headless app's scene, start an action with runAction and move time on with frame for one
 * step or advance for a stretch, then compare the node with its expected state. Much of it is
 * about timing: an action ends on the frame its duration has passed, and time left over goes to
 * the next step. The easing tests at the end also call the curves directly, without a node.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/scene/Actions.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using test::HeadlessApp;

class ActionTest : public ::testing::Test {
  protected:
    // The scene holds the node as well as the caller, so a test may drop its own pointer and the
    // node lives on until it is removed.
    NodePtr addNode() {
        NodePtr n = Node::create();
        app.scene().addChild(n);
        return n;
    }

    // A fresh app for each test, since the fixture is built anew, so clocks and nodes do not carry
    // over.
    HeadlessApp app;
};

// One action with the state it starts from and the state it must end in. The duration has to match
// what make builds, and atEnd must be false after setUp, or the check one frame before the end
// fails.
struct EndCase {
    std::string name;
    std::function<void(Node&)> setUp;
    std::function<ActionPtr()> make;
    float duration;
    std::function<bool(const Node&)> atEnd;
};

// Start values chosen so that start + (end - start) * 1 does not round back to the end in
// floating point: only an action that sets its end value outright passes.
TEST_F(ActionTest, EveryActionEndsOnTheFrameItsDurationHasPassedExactlyOnItsEndValue) {
    const std::vector<EndCase> cases = {
        {"MoveTo", [](Node& n) { n.setPosition(10, 20); },
         [] {
             return MoveTo::create(0.3f, {0.3f, 0.3f});
         },
         0.3f,
         [](const Node& n) {
             return n.position() == Vec2{0.3f, 0.3f};
         }},
        {"MoveBy", [](Node& n) { n.setPosition(10, 20); },
         [] {
             // A relative move counts from where the node is when it runs: 20 - 1334 gives -1314.
             return MoveBy::create(0.25f, {0, -1334});
         },
         0.25f,
         [](const Node& n) {
             return n.position() == Vec2{10, -1314};
         }},
        {"ScaleTo", [](Node& n) { n.setScale(10); }, [] { return ScaleTo::create(0.3f, 0.3f); },
         0.3f, [](const Node& n) { return n.scaleX() == 0.3f && n.scaleY() == 0.3f; }},
        {"ScaleTo xy", [](Node&) {}, [] { return ScaleTo::create(0.2f, 0.5f, 2.0f); }, 0.2f,
         [](const Node& n) { return n.scaleX() == 0.5f && n.scaleY() == 2.0f; }},
        {"FadeIn", [](Node& n) { n.setOpacity(0); }, [] { return FadeIn::create(0.4f); }, 0.4f,
         [](const Node& n) { return n.opacity() == 255; }},
        {"FadeOut", [](Node&) {}, [] { return FadeOut::create(0.4f); }, 0.4f,
         [](const Node& n) { return n.opacity() == 0; }},
        {"FadeTo", [](Node&) {}, [] { return FadeTo::create(0.5f, 51); }, 0.5f,
         [](const Node& n) { return n.opacity() == 51; }},
        {"RotateBy", [](Node& n) { n.setRotation(0.1f); },
         [] { return RotateBy::create(1.0f, 360); }, 1.0f,
         [](const Node& n) { return n.rotation() == 0.1f + 360.0f; }},
        {"EaseSineOut(MoveBy)", [](Node& n) { n.setPosition(0, 0.1f); },
         [] {
             return EaseSineOut::create(MoveBy::create(0.3f, {0, 1334}));
         },
         0.3f,
         [](const Node& n) {
             return n.position() == Vec2{0, 0.1f + 1334};
         }},
        {"EaseBackOut(ScaleTo)", [](Node& n) { n.setScale(0); },
         [] { return EaseBackOut::create(ScaleTo::create(0.3f, 1)); }, 0.3f,
         [](const Node& n) { return n.scale() == 1.0f; }},
        {"EaseBackIn(MoveTo)", [](Node&) {},
         [] {
             // The back curves leave the range from 0 to 1 on the way, yet must still land exactly
             // on the target.
             return EaseBackIn::create(MoveTo::create(0.3f, {0, 667}));
         },
         0.3f,
         [](const Node& n) {
             return n.position() == Vec2{0, 667};
         }},
        {"EaseOut rate", [](Node&) {},
         [] {
             return EaseOut::create(MoveTo::create(0.5f, {33.3f, 0}), 3);
         },
         0.5f,
         [](const Node& n) {
             return n.position() == Vec2{33.3f, 0};
         }},
        {"Hide after delay", [](Node&) {},
         [] {
             // Hide takes no time of its own, so it has to run on the very frame the delay ends
             // and the whole sequence lasts 0.2 s.
             return Sequence::create({DelayTime::create(0.2f), Hide::create()});
         },
         0.2f, [](const Node& n) { return !n.isVisible(); }},
        {"Show after delay", [](Node& n) { n.setVisible(false); },
         [] {
             return Sequence::create({DelayTime::create(0.1f), Show::create()});
         },
         0.1f, [](const Node& n) { return n.isVisible(); }},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        NodePtr node = addNode();
        c.setUp(*node);
        node->runAction(c.make());
        // Stops one frame short of the end, where the action must still be running. The single
        // frame after that must both set the end value and drop the action from the node.
        app.advance(c.duration - HeadlessApp::kFrameStep);
        EXPECT_FALSE(c.atEnd(*node)) << "ended early";
        EXPECT_EQ(node->numberOfRunningActions(), 1u);
        app.advance(HeadlessApp::kFrameStep);
        EXPECT_TRUE(c.atEnd(*node)) << "not on its end value when its time is up";
        EXPECT_EQ(node->numberOfRunningActions(), 0u);
        node->removeFromParent();
    }
}

// Steps that do not divide the durations show whether time is lost between parts. With 0.25 s
// frames the total of 0.8 s is reached on the fourth frame, at 1.0 s; if each part began on a new
// frame, it would end at 1.25 s.
TEST_F(ActionTest, SequenceCarriesLeftOverTimeSoThreeStepsEndOnTheirTotal) {
    for (double step : {1.0 / 60, 1.0 / 30, 0.07, 0.25}) {
        SCOPED_TRACE(step);
        NodePtr node = addNode();
        // The clock keeps running from one step size to the next, so the end is measured from
        // here.
        const double start = app.now();
        // Stays negative if the callback never runs, which makes the time check fail.
        double endedAt = -1;
        node->runAction(Sequence::create({MoveBy::create(0.3f, {100, 0}), DelayTime::create(0.2f),
                                          MoveBy::create(0.3f, {0, 50}),
                                          CallFunc::create([&] { endedAt = app.now(); })}));
        app.advance(2, step);
        EXPECT_EQ(node->position(), (Vec2{100, 50}));
        // The frame on which 0.8 s has passed, not one later.
        const double frames = std::ceil(0.8 / step - 1e-6);
        EXPECT_NEAR(endedAt - start, frames * step, 1e-9);
        node->removeFromParent();
    }
}

TEST_F(ActionTest, LeftOverTimeMovesTheNextStepWithinTheSameFrame) {
    NodePtr node = addNode();
    node->runAction(
        Sequence::create({MoveBy::create(0.1f, {10, 0}), MoveBy::create(0.2f, {0, 20})}));
    // One frame covers the first move and part of the second. Without the carried time, y would
    // still be 0.
    app.frame(0.2);
    // 0.1 s into the second move: half of it.
    EXPECT_FLOAT_EQ(node->positionX(), 10);
    EXPECT_FLOAT_EQ(node->positionY(), 10);
}

TEST_F(ActionTest, SpawnEndsWithItsLongestPartAndRepeatRunsBackToBack) {
    NodePtr node = addNode();
    int calls = 0;
    node->runAction(Sequence::create(
        {Spawn::create({MoveTo::create(0.2f, {50, 0}), FadeTo::create(0.5f, 0)}),
         Repeat::create(
             Sequence::create({DelayTime::create(0.1f), CallFunc::create([&] { ++calls; })}), 3)}));
    // One frame before the fade ends. The shorter move has long finished and must hold its place
    // while the spawn waits for its longest part.
    app.advance(0.5 - HeadlessApp::kFrameStep);
    EXPECT_EQ(node->position(), (Vec2{50, 0}));
    EXPECT_GT(node->opacity(), 0);
    app.advance(HeadlessApp::kFrameStep);
    EXPECT_EQ(node->opacity(), 0);
    // The repeat starts at 0.5 s and calls back 0.1, 0.2 and 0.3 s later. After 0.25 s that makes
    // two calls, and the next 0.05 s brings the third.
    app.advance(0.25);
    EXPECT_EQ(calls, 2);
    app.advance(0.05);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(node->numberOfRunningActions(), 0u);
}

TEST_F(ActionTest, RepeatForeverTurnsOncePerSecondEvenOverALongFrame) {
    NodePtr node = addNode();
    int turns = 0;
    node->runAction(RepeatForever::create(
        Sequence::create({RotateBy::create(1, 360), CallFunc::create([&] { ++turns; })})));
    app.advance(2.5);
    EXPECT_EQ(turns, 2);
    // From 2.5 s to 5.5 s in one frame: the turns ending at 3, 4 and 5 s must each make their
    // call, giving 5 in all.
    app.frame(3.0);
    EXPECT_EQ(turns, 5);
    EXPECT_EQ(node->numberOfRunningActions(), 1u);

    // Something that takes no time runs once a frame rather than forever.
    int instant = 0;
    NodePtr other = addNode();
    // The callback uses up no time, so repeating until the frame's time is spent would never end.
    other->runAction(RepeatForever::create(CallFunc::create([&] { ++instant; })));
    app.frame();
    app.frame();
    EXPECT_EQ(instant, 2);
}

TEST_F(ActionTest, StopByTagStopsTheFirstFoundAndStopAllStopsEverything) {
    NodePtr node = addNode();
    auto a = node->runAction(MoveBy::create(1, {100, 0}));
    a->setTag(4);
    auto b = node->runAction(FadeOut::create(1));
    b->setTag(4);
    // Both actions carry tag 4, and the one started first is found and stopped first. The second
    // then answers to the tag and goes on fading.
    EXPECT_EQ(node->getActionByTag(4), a);
    node->stopActionByTag(4);
    EXPECT_EQ(node->getActionByTag(4), b);
    app.advance(0.5);
    EXPECT_EQ(node->positionX(), 0);
    EXPECT_LT(node->opacity(), 255);

    node->runAction(ScaleTo::create(1, 3));
    node->stopAllActions();
    EXPECT_EQ(node->numberOfRunningActions(), 0u);
    // Stopping leaves the node as it is at that moment, neither jumping to the end value nor going
    // back to the start.
    const uint8_t opacity = node->opacity();
    app.advance(1);
    EXPECT_EQ(node->opacity(), opacity);
    // The scaling was stopped before a frame had passed, so it never touched the node.
    EXPECT_EQ(node->scale(), 1);
}

TEST_F(ActionTest, CallbackMayStopItsOwnSequenceOrRemoveItsNode) {
    NodePtr node = addNode();
    bool after = false;
    // The callbacks capture a plain pointer, so the action does not own the node it runs on.
    // Capturing the NodePtr would add an owner, and the check that the node is gone relies on
    // there being none.
    Node* raw = node.get();
    // Both callbacks are due in the same frame, so the sequence has to notice that it was stopped
    // before it goes on to the second.
    node->runAction(Sequence::create({CallFunc::create([raw] { raw->stopAllActions(); }),
                                      CallFunc::create([&] { after = true; })}));
    app.frame();
    EXPECT_FALSE(after);

    std::weak_ptr<Node> watch = node;
    node->runAction(Sequence::create(
        {DelayTime::create(0.1f), CallFunc::create([raw] { raw->removeFromParent(); }),
         MoveBy::create(0.1f, {5, 5}), CallFunc::create([&] { after = true; })}));
    // With the test's own pointer dropped, removal from the scene inside the callback takes away
    // the node's last lasting owner while its action is still running.
    node.reset();
    app.advance(0.5);
    EXPECT_FALSE(after);
    EXPECT_TRUE(watch.expired());
}

TEST_F(ActionTest, ActionsWaitWhileTheNodeIsOutsideTheScene) {
    NodePtr node = Node::create();
    node->runAction(MoveBy::create(0.2f, {10, 0}));
    // This second must not count towards the move. Once the node is in the scene it still needs
    // its full 0.2 s.
    app.advance(1);
    EXPECT_EQ(node->positionX(), 0);
    app.scene().addChild(node);
    app.advance(0.2);
    EXPECT_EQ(node->positionX(), 10);
}

// Fraction of the way covered at the quarter, half and three quarters of the time.
std::vector<float> samples(Easing e) {
    return {e(0.25f), e(0.5f), e(0.75f)};
}

TEST(EasingTest, CurvesHaveTheirShapesAndExactEnds) {
    for (Easing e :
         {Easing::linear(), Easing::sineIn(), Easing::sineOut(), Easing::sineInOut(),
          Easing::backIn(), Easing::backOut(), Easing::in(2), Easing::out(2), Easing::inOut(3)}) {
        // Compared exactly, because an eased action can only end on its value if the curve gives
        // exactly 1 at the end.
        EXPECT_EQ(e(0), 0.0f);
        EXPECT_EQ(e(1), 1.0f);
    }
    // Sine-out decelerates into its end: more than linear early, the last quarter slow.
    const auto out = samples(Easing::sineOut());
    // With the usual sin(t * pi / 2), half the time covers about 0.71 of the way, the first
    // quarter 0.38 and the last only 0.08.
    EXPECT_GT(out[1], 0.5f);
    EXPECT_LT(1 - out[2], out[0]);
    // Sine-in accelerates away: slow start, fast end.
    const auto in = samples(Easing::sineIn());
    EXPECT_LT(in[1], 0.5f);
    EXPECT_GT(1 - in[2], in[0]);
    // Sine-in-out is symmetric about the middle.
    EXPECT_NEAR(Easing::sineInOut()(0.5f), 0.5f, 1e-6);
    // The way covered at 0.2 must equal the way still left at 0.8.
    EXPECT_NEAR(Easing::sineInOut()(0.2f), 1 - Easing::sineInOut()(0.8f), 1e-6);
    // Back-out overshoots the end before settling; back-in first pulls back below the start.
    float peak = 0, trough = 0;
    // The ends are left out, since the curves are fixed at 0 and 1 there; the overshoot and the
    // pull back lie in between and must reach at least 5 percent.
    for (int i = 1; i < 100; ++i) {
        peak = std::max(peak, Easing::backOut()(i / 100.0f));
        trough = std::min(trough, Easing::backIn()(i / 100.0f));
    }
    EXPECT_GT(peak, 1.05f);
    EXPECT_LT(trough, -0.05f);
    // Rates: in(2) is t squared, out(2) the square root.
    EXPECT_FLOAT_EQ(Easing::in(2)(0.5f), 0.25f);
    EXPECT_FLOAT_EQ(Easing::out(2)(0.25f), 0.5f);
}

TEST_F(ActionTest, EasedSlidesDecelerateOrAccelerateAsTheirCurvesSay) {
    // A screen sliding out with sine-out covers most of the way early; with sine-in, late.
    NodePtr decel = addNode();
    NodePtr accel = addNode();
    decel->runAction(EaseSineOut::create(MoveBy::create(0.3f, {750, 0})));
    accel->runAction(EaseSineIn::create(MoveBy::create(0.3f, {750, 0})));
    app.advance(0.15);
    // 375 is half of the 750, where a linear move would be at half its time.
    EXPECT_GT(decel->positionX(), 375);
    EXPECT_LT(accel->positionX(), 375);

    NodePtr pop = addNode();
    pop->setScale(0);
    pop->runAction(EaseBackOut::create(ScaleTo::create(0.3f, 1)));
    float largest = 0;
    // The largest scale is sampled on each frame because the overshoot is gone by the end. The 18
    // frames have to cover the full 0.3 s, as the last check wants exactly 1 and not a point on
    // the curve.
    for (int i = 0; i < 18; ++i) {
        app.frame();
        largest = std::max(largest, pop->scale());
    }
    EXPECT_GT(largest, 1.0f);
    EXPECT_EQ(pop->scale(), 1.0f);
}

}  // namespace
}  // namespace pelora
