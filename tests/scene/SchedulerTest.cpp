/*
 * Drives timers, actions and next-frame callbacks through a headless app whose clock moves when a
 * test calls advance() or frame(), so firing times can be compared to within a nanosecond. A test
 * hangs a node in the running scene, starts timers on it by delay and tag, steps the clock, then
 * checks what the callbacks recorded. The later tests change the scene in mid-course, from outside
 * or from inside a callback, and check which timers survive. Callbacks capture locals of the test
 * by reference, so a timer must not run after the locals it writes to are gone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/scene/Actions.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using test::HeadlessApp;

class SchedulerTest : public ::testing::Test {
  protected:
    // The node is in the running scene when it is returned, so its timers count from the next
    // frame on. The scene holds a reference besides the returned one; a test that wants the node
    // released has to drop both.
    NodePtr addNode() {
        NodePtr n = Node::create();
        app.scene().addChild(n);
        return n;
    }

    HeadlessApp app;
};

TEST_F(SchedulerTest, OneShotFiresOnTheFrameItsDelayHasPassed) {
    NodePtr node = addNode();
    std::vector<double> firedAt;
    node->scheduleOnce([&] { firedAt.push_back(app.now()); }, 0.3f, 1);
    // Stops one frame short of the delay, so a timer that fires a frame early is caught here.
    app.advance(0.3 - HeadlessApp::kFrameStep);
    EXPECT_TRUE(firedAt.empty());
    app.advance(HeadlessApp::kFrameStep);
    ASSERT_EQ(firedAt.size(), 1u);
    EXPECT_NEAR(firedAt[0], 0.3, 1e-9);
    app.advance(1);
    EXPECT_EQ(firedAt.size(), 1u);
    EXPECT_FALSE(node->isScheduled(1));
}

TEST_F(SchedulerTest, TwoOneShotsWithOneTagBothFire) {
    NodePtr node = addNode();
    int first = 0, second = 0;
    // Starting a second timer with tag 7 neither replaces nor delays the first: each keeps its own
    // delay, 0.2 s and 0.4 s, and both are over by 0.5 s.
    node->scheduleOnce([&] { ++first; }, 0.2f, 7);
    node->scheduleOnce([&] { ++second; }, 0.4f, 7);
    app.advance(0.5);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(SchedulerTest, UnscheduleStopsOnlyTheFirstTimerFoundWhicheverCallStartedIt) {
    NodePtr node = addNode();
    int repeating = 0, once = 0;
    node->schedule([&] { ++repeating; }, 0.1f, 5);
    node->scheduleOnce([&] { ++once; }, 0.3f, 5);
    // Both timers carry tag 5. The repeating one was started first, so it is the one dropped, and
    // the tag still counts as scheduled because the one-shot remains.
    node->unschedule(5);
    EXPECT_TRUE(node->isScheduled(5));
    app.advance(1);
    EXPECT_EQ(repeating, 0);
    EXPECT_EQ(once, 1);

    node->unschedule(5);  // nothing left with the tag: nothing happens
    node->unschedule(42);
}

TEST_F(SchedulerTest, RepeatingTimerFiresEveryIntervalFirstAfterOne) {
    NodePtr node = addNode();
    std::vector<double> at;
    node->schedule([&] { at.push_back(app.now()); }, 0.2f, 1);
    // Three intervals fit into 0.65 s, ending at 0.2, 0.4 and 0.6. The fourth call would be due at
    // 0.8.
    app.advance(0.65);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_NEAR(at[0], 0.2, 1e-9);
    EXPECT_NEAR(at[1], 0.4, 1e-9);
    EXPECT_NEAR(at[2], 0.6, 1e-9);
}

TEST_F(SchedulerTest, RepeatingTimerKeepsToItsIntervalOverALongRun) {
    // 0.1f and 0.2f are a little more than a tenth and a fifth: the excess must not add up
    // to a late call after a few hundred of them.
    for (float interval : {0.1f, 0.2f}) {
        // 0.1f is about 1.5e-9 above a tenth. Added up over 1000 calls that makes 1.5e-6 s, which
        // would put the last call just past the 100 s run and leave 999 calls.
        SCOPED_TRACE(interval);
        NodePtr node = addNode();
        // The clock runs on from one interval to the next, so the second pass starts near 100 s
        // and its times have to be taken relative to this.
        const double start = app.now();
        std::vector<double> at;
        node->schedule([&] { at.push_back(app.now() - start); }, interval, 1);
        app.advance(100);
        const size_t expected = interval == 0.1f ? 1000 : 500;
        ASSERT_EQ(at.size(), expected);
        // Call number expected / 2 falls half-way through the run: the 500th call of 0.1 s or the
        // 250th of 0.2 s, both due at 50 s.
        EXPECT_NEAR(at[expected / 2 - 1], 50, 1e-6);
        EXPECT_NEAR(at.back(), 100, 1e-6);
        // The callback refers to this pass's own vector. Without the removal it would go on
        // writing to it during the next pass, after the vector is destroyed.
        node->removeFromParent();
    }
}

TEST_F(SchedulerTest, LongFrameFiresRepeatingTimerOncePerElapsedIntervalInOrder) {
    NodePtr node = addNode();
    std::vector<int> calls;
    int n = 0;
    node->schedule([&] { calls.push_back(++n); }, 0.1f, 1);
    // One frame of 0.55 s holds five whole intervals of 0.1 s, so the callback runs five times
    // within it.
    app.frame(0.55);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 4, 5}));
    // The left-over 0.05 s counts towards the next call.
    app.frame(0.05);
    EXPECT_EQ(calls.size(), 6u);
}

TEST_F(SchedulerTest, CallbackStoppingItsOwnRepeatingTimerEndsTheCatchUpAtOnce) {
    NodePtr node = addNode();
    int calls = 0;
    // The frame below spans ten intervals. The callback stops its timer in the second call, and
    // the eight still owed must not be made up.
    node->schedule(
        [&] {
            if (++calls == 2)
                node->unschedule(1);
        },
        0.1f, 1);
    app.frame(1.0);
    EXPECT_EQ(calls, 2);
}

TEST_F(SchedulerTest, CallbackRestartingItsOwnTagStartsAFreshTimerNextFrame) {
    NodePtr node = addNode();
    std::vector<double> at;
    // The lambda refers to the variable it is stored in, so that it can schedule itself again.
    // That works because tick is declared outside and outlives the calls.
    std::function<void()> tick = [&] {
        at.push_back(app.now());
        // Unscheduling comes before the restart: the tag is shared, so the other way round the
        // call could remove the timer just started.
        node->unschedule(3);
        if (at.size() < 3)
            node->scheduleOnce(tick, 0.25f, 3);
    };
    node->scheduleOnce(tick, 0.25f, 3);
    // In steps of 0.05 s each delay takes five frames. Every restart counts from the frame of the
    // call before it, giving 0.25, 0.5 and 0.75.
    app.advance(2, 0.05);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_NEAR(at[0], 0.25, 1e-9);
    EXPECT_NEAR(at[1], 0.5, 1e-9);
    EXPECT_NEAR(at[2], 0.75, 1e-9);
}

TEST_F(SchedulerTest, TimerStartedDuringAFrameDoesNotCountThatFrame) {
    NodePtr node = addNode();
    double firedAt = -1;
    // Posted tasks run inside the frame, before the scheduler: the new timer must not be
    // given the time of the frame it was started in.
    app.advance(0.1);
    // The clock stands at 0.1 here. The next frame brings it to 0.2 and starts the timer, which
    // then fires at 0.3; had that frame's 0.1 s been counted, it would fire at 0.2 already.
    app.director().post([&] { node->scheduleOnce([&] { firedAt = app.now(); }, 0.1f, 1); });
    app.advance(0.5, 0.1);
    EXPECT_NEAR(firedAt, 0.3, 1e-9);
}

TEST_F(SchedulerTest, RemovingANodeEndsItsTimersAndActions) {
    NodePtr node = addNode();
    int fired = 0;
    node->schedule([&] { ++fired; }, 0.1f, 1);
    node->scheduleOnce([&] { ++fired; }, 0.1f, 2);
    node->runAction(
        Sequence::create({DelayTime::create(0.1f), CallFunc::create([&] { ++fired; })}));
    // The count is of nodes, not timers: two timers on one node make 1.
    EXPECT_EQ(app.director().scheduler().nodesWithTimers(), 1u);
    // Removal cleans up by default, which drops timers and actions alike. The test still holds the
    // node, so it can be asked about them afterwards.
    node->removeFromParent();
    app.advance(1);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(node->isScheduled(1));
    EXPECT_EQ(node->numberOfRunningActions(), 0u);
    EXPECT_EQ(app.director().scheduler().nodesWithTimers(), 0u);
    EXPECT_EQ(app.director().scheduler().nodesWithActions(), 0u);
}

TEST_F(SchedulerTest, RemovalWithoutCleanupPausesTimersUntilTheNodeReturns) {
    NodePtr node = addNode();
    int fired = 0;
    node->scheduleOnce([&] { ++fired; }, 0.3f, 1);
    app.advance(0.2);
    // Passing false keeps the timer with the 0.2 s it has already counted. The second spent
    // outside the scene adds nothing, and two steps of 0.05 s after the return complete the 0.3 s.
    node->removeFromParent(false);
    app.advance(1);
    EXPECT_EQ(fired, 0);
    app.scene().addChild(node);
    app.advance(0.05);
    EXPECT_EQ(fired, 0);
    app.advance(0.05);
    EXPECT_EQ(fired, 1);
}

TEST_F(SchedulerTest, TimersOfANodeOutsideTheSceneWaitForItToEnter) {
    NodePtr node = Node::create();
    int fired = 0;
    // The node has never been in a scene, so the second that passes next does not count, and the
    // whole 0.1 s runs from its entry.
    node->scheduleOnce([&] { ++fired; }, 0.1f, 1);
    app.advance(1);
    EXPECT_EQ(fired, 0);
    app.scene().addChild(node);
    app.advance(0.1);
    EXPECT_EQ(fired, 1);
}

TEST_F(SchedulerTest, CallbackRemovingItsOwnNodeIsSafeAndStopsTheRest) {
    std::weak_ptr<Node> watch;
    int later = 0;
    {
        // The inner block drops the test's own reference, leaving the scene to keep the node
        // alive. The weak pointer can then show whether the removal really released it.
        NodePtr node = addNode();
        watch = node;
        Node* raw = node.get();
        node->scheduleOnce([raw] { raw->removeFromParent(); }, 0.1f, 1);
        // Due in the same frame as the timer above but started after it, so the removal has to
        // stop a callback that is already due.
        node->scheduleOnce([&] { ++later; }, 0.1f, 2);
    }
    app.advance(0.1);
    EXPECT_EQ(later, 0);
    EXPECT_TRUE(watch.expired());  // released once the frame is over
}

TEST_F(SchedulerTest, CallbackReplacingTheSceneIsSafe) {
    NodePtr node = addNode();
    Node* raw = node.get();
    // From here on the scene owns the node, so replacing the scene takes away its owner while its
    // callback is still running.
    node.reset();
    bool ran = false;
    raw->scheduleOnce(
        [this, raw, &ran] {
            app.director().replaceScene(Scene::create());
            // Read after the scene has been replaced: the node must still exist until its callback
            // returns, and must already have stopped running.
            ran = !raw->isRunning();
        },
        0.1f, 1);
    app.advance(0.2);
    EXPECT_TRUE(ran);
}

TEST_F(SchedulerTest, NextFrameCallbackRunsOnceInTheNextFrameWhileItsOwnerLives) {
    NodePtr node = addNode();
    std::vector<uint64_t> frames;
    app.director().runNextFrame(node, [&] { frames.push_back(app.director().frameCount()); });
    EXPECT_TRUE(frames.empty());
    app.frame();
    app.frame();
    EXPECT_EQ(frames, std::vector<uint64_t>{1});

    // Queued from inside a frame: still the next frame, not this one.
    app.director().post([&] {
        // Frames 1 and 2 have passed. The posted task runs in frame 3 and queues this callback,
        // which therefore runs in frame 4.
        app.director().runNextFrame(node, [&] { frames.push_back(app.director().frameCount()); });
    });
    app.frame();
    app.frame();
    EXPECT_EQ(frames, (std::vector<uint64_t>{1, 4}));

    bool orphan = false;
    app.director().runNextFrame(node, [&] { orphan = true; });
    // Leaving the scene and dropping the test's reference together destroy the owner, and the
    // queued callback must be dropped with it rather than run.
    node->removeFromParent();
    node.reset();
    app.frame();
    EXPECT_FALSE(orphan);
}

}  // namespace
}  // namespace pelora
