/*
 * Steps a director through time and checks how a frame is put together, how one scene gives way to
 * the next, and when a frame is drawn at all. The early tests own a bare Director and step it with
 * tick(), so queued touches, posted tasks, timers and actions take effect only once a tick runs.
 * The later ones share a fixture that wraps a HeadlessApp, counts renderer calls and moves time
 * with advance(). There a still scene must cost no drawing, and secondsUntilWork() must tell
 * waiting work from none.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using test::HeadlessApp;

// frame is in window pixels and visible is the design-space area expected for it.
struct PolicyCase {
    const char* name;
    Size frame;
    ResolutionPolicy policy;
    Size visible;
};

// The rows pin both sides of the 1.34 limit on height / width. 1080x1920 is 1.78, so the height
// stays 1334 and the width becomes 1080 * 1334 / 1920 = 750.375. 1536x2048 is 1.33, so the width
// stays 750 and the height becomes 750 * 2048 / 1536 = 1000. Exactly 1.34 belongs to FixedWidth.
TEST(DirectorTest, ResolutionPolicyFollowsTheFrameAspect) {
    const PolicyCase cases[] = {
        // Taller than 1.34: the full design height, the width follows.
        {"9:16", {1080, 1920}, ResolutionPolicy::FixedHeight, {750.375f, 1334}},
        {"9:19.5", {1080, 2340}, ResolutionPolicy::FixedHeight, {1080 * 1334 / 2340.0f, 1334}},
        {"design", {750, 1334}, ResolutionPolicy::FixedHeight, {750, 1334}},
        // 1.34 or squarer: the full design width, the height follows.
        {"3:4", {1536, 2048}, ResolutionPolicy::FixedWidth, {750, 1000}},
        {"exactly 1.34", {1000, 1340}, ResolutionPolicy::FixedWidth, {750, 1005}},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Director d(c.frame);
        EXPECT_EQ(d.resolutionPolicy(), c.policy);
        EXPECT_NEAR(d.visibleSize().width, c.visible.width, 1e-3);
        EXPECT_NEAR(d.visibleSize().height, c.visible.height, 1e-3);
        EXPECT_EQ(d.visibleOrigin(), (Vec2{0, 0}));
        EXPECT_EQ(d.winSize(), d.visibleSize());
        // The frame's corners are the visible area's corners.
        const Vec2 topRight = d.frameToDesign({c.frame.width, 0});
        // Frame y runs down and design y runs up, so frame (width, 0) is the top right of the
        // visible area and frame (0, height) is its origin.
        EXPECT_NEAR(topRight.x, c.visible.width, 1e-3);
        EXPECT_NEAR(topRight.y, c.visible.height, 1e-3);
        EXPECT_EQ(d.frameToDesign({0, c.frame.height}), (Vec2{0, 0}));
    }
}

// The pieces are set up in a different order from the one expected, so the log can only match if
// the frame itself imposes its phases.
TEST(DirectorTest, FrameRunsInputThenQueueThenTimersThenActionsThenRender) {
    Director d;
    d.runWithScene(Scene::create());
    std::vector<std::string> order;
    NodePtr node = Node::create();
    auto l = std::make_shared<TouchListener>();
    l->onBegan = [&](const Touch&) {
        order.push_back("input");
        return true;
    };
    node->setTouchListener(l);
    d.runningScene()->addChild(node);
    node->runAction(Sequence::create(
        {DelayTime::create(0.01f), CallFunc::create([&] { order.push_back("action"); })}));
    node->scheduleOnce([&] { order.push_back("timer"); }, 0.01f, 1);
    d.setRenderer([&](Scene&) { order.push_back("render"); });
    d.post([&] { order.push_back("queue"); });
    d.queueTouch(TouchPhase::Began, 0, {1, 1});
    // 0.02 s is past both 0.01 s delays, which makes the timer and the action due in this same
    // frame.
    d.tick(0.02);
    EXPECT_EQ(order, (std::vector<std::string>{"input", "queue", "timer", "action", "render"}));
}

TEST(DirectorTest, PostedTasksRunOnTheMainThreadInOrderDuringTheNextFrame) {
    Director d;
    d.runWithScene(Scene::create());
    std::vector<int> seen;
    // The worker holds the shared queue, not the Director. The join comes before seen is read, so
    // the two threads never touch the vector at once, and the empty check proves that post() ran
    // nothing on the worker.
    std::thread worker([q = d.mainQueue(), &seen] {
        for (int i = 0; i < 100; ++i)
            q->post([i, &seen] { seen.push_back(i); });
    });
    worker.join();
    EXPECT_TRUE(seen.empty());
    // The outer task runs in the first tick after the 100 numbers, but the inner one is posted
    // while the queue is being run. The size is therefore exactly 100 after that tick, and -1
    // appears after the second.
    d.post([&] { d.post([&] { seen.push_back(-1); }); });
    d.tick(0.016);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    d.tick(0.016);  // a task posted by a task waits for the next frame
    EXPECT_EQ(seen.back(), -1);
}

// A worker may still hold the queue when the director is gone. Posting then only stores the task:
// pending() is 1 and nothing runs it.
TEST(DirectorTest, QueueOutlivesItsDirectorHarmlessly) {
    std::shared_ptr<MainThreadQueue> q;
    {
        Director d;
        q = d.mainQueue();
    }
    bool ran = false;
    q->post([&] { ran = true; });
    EXPECT_EQ(q->pending(), 1u);
    EXPECT_FALSE(ran);
}

// Writes its lifecycle calls to a log it holds by reference, so the log must outlive the node.
// Only cleanup() passes on to the base class.
class LifecycleNode : public Node {
  public:
    explicit LifecycleNode(std::vector<std::string>& log) : log_(log) {}
    void onEnter() override { log_.push_back(name() + ":enter"); }
    void onExit() override { log_.push_back(name() + ":exit"); }
    void cleanup() override {
        log_.push_back(name() + ":cleanup");
        Node::cleanup();
    }

  private:
    std::vector<std::string>& log_;
};

TEST(DirectorTest, ReplaceSceneExitsAndCleansUpTheOldScene) {
    // Declared first, so it is destroyed after the director and the node that refer to it.
    std::vector<std::string> log;
    Director d;
    auto first = Scene::create();
    auto screen = std::make_shared<LifecycleNode>(log);
    screen->setName("screen");
    first->addChild(screen);
    EXPECT_TRUE(log.empty());  // not running yet
    d.runWithScene(first);
    EXPECT_EQ(log, std::vector<std::string>{"screen:enter"});
    EXPECT_EQ(first->contentSize(), d.winSize());
    int fired = 0;
    // Due every 0.1 s under key 1. The 20 ticks of 0.1 s below would give it ample time to fire if
    // replacing the scene left it scheduled. The test still owns screen, so the silence comes from
    // the cleanup and not from the node being destroyed.
    screen->schedule([&] { ++fired; }, 0.1f, 1);

    d.replaceScene(Scene::create());
    EXPECT_EQ(log, (std::vector<std::string>{"screen:enter", "screen:exit", "screen:cleanup"}));
    EXPECT_FALSE(screen->isRunning());
    EXPECT_FALSE(screen->isScheduled(1));
    for (int i = 0; i < 20; ++i)
        d.tick(0.1);
    EXPECT_EQ(fired, 0);
}

// The director's render step, counted; time is the test's.
class DirectorFrames : public ::testing::Test {
  protected:
    // The first frame is drawn whatever the scene holds, so it is run and its count cleared before
    // a test starts counting.
    DirectorFrames() {
        app.director().setRenderer([this](Scene&) { ++frames; });
        app.scene().addChild(node);
        app.frame();  // the renderer's first picture
        frames = 0;
    }
    // Frames drawn over `seconds` of 60 Hz ticks, from zero.
    int framesOver(double seconds) {
        frames = 0;
        app.advance(seconds);
        return frames;
    }

    HeadlessApp app;
    NodePtr node = Node::create();
    NodePtr child = Node::create();
    int frames = 0;
};

TEST_F(DirectorFrames, AStillSceneDrawsNothingAndEachChangeDrawsOneFrame) {
    EXPECT_EQ(framesOver(2.0), 0) << "a still scene";

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // The rows build on one another, so their order matters: the child is added, changed and then
    // removed, and a touch begins before it ends. From the visibility row on node is hidden, and
    // later changes to it still cost a frame. The new scene comes last because it takes node off
    // the screen.
    const Change changes[] = {
        {"position", [&] { node->setPosition(10, 20); }},
        {"scale", [&] { node->setScale(2); }},
        {"vertical scale", [&] { node->setScaleY(3); }},
        {"rotation", [&] { node->setRotation(30); }},
        {"anchor",
         [&] {
             node->setAnchorPoint({0.2f, 0.3f});
         }},
        {"content size",
         [&] {
             node->setContentSize({40, 50});
         }},
        {"colour",
         [&] {
             node->setColor({1, 2, 3});
         }},
        {"opacity", [&] { node->setOpacity(100); }},
        {"visibility", [&] { node->setVisible(false); }},
        {"z-order", [&] { node->setLocalZOrder(4); }},
        {"a child added", [&] { node->addChild(child); }},
        {"a child's change", [&] { child->setPositionX(7); }},
        {"a child removed", [&] { child->removeFromParent(); }},
        {"a touch",
         [&] {
             app.director().queueTouch(TouchPhase::Began, 0, {5, 5});
         }},
        {"its end",
         [&] {
             app.touchEnded({5, 5});
         }},
        {"a timer's change", [&] { node->scheduleOnce([&] { node->setOpacity(50); }, 0.2f, 1); }},
        {"a worker's change", [&] { app.director().post([&] {
                                        node->setColor({9, 9, 9});
                                    }); }},
        {"a resized window",
         [&] {
             app.director().setFrameSize({375, 667});
         }},
        {"a request", [&] { app.director().setNeedsFrame(); }},
        {"a new scene", [&] { app.director().replaceScene(Scene::create()); }},
    };
    for (const Change& c : changes) {
        c.apply();
        // Half a second is 30 ticks, and only one may draw. It also leaves room for the 0.2 s
        // timer, whose frame is due when it changes the opacity, not when it is scheduled.
        EXPECT_EQ(framesOver(0.5), 1) << c.what;
    }
}

TEST_F(DirectorFrames, WhatChangesNothingOnScreenDrawsNothing) {
    node->setPosition(10, 20);
    // Draws the move just made, so that the first row really starts from a still scene.
    app.frame();
    struct Still {
        const char* what;
        std::function<void()> apply;
    };
    auto outside = Node::create();
    const Still stills[] = {
        {"the same position again", [&] { node->setPosition(10, 20); }},
        {"the same colour", [&] { node->setColor(node->color()); }},
        {"a node off the scene", [&] { outside->setPosition(99, 99); }},
        {"a timer that moves nothing", [&] { node->scheduleOnce([] {}, 0.2f, 2); }},
        {"a worker's task that moves nothing", [&] { app.director().post([] {}); }},
    };
    for (const Still& s : stills) {
        s.apply();
        EXPECT_EQ(framesOver(0.5), 0) << s.what;
    }
}

TEST_F(DirectorFrames, AnActionDrawsEveryFrameItRunsAndNoMore) {
    node->runAction(MoveBy::create(0.5f, {60, 0}));
    // 0.5 s at 60 Hz is 30 ticks, and the action moves the node in every one. The second after it
    // must add none.
    EXPECT_EQ(framesOver(0.5), 30);
    EXPECT_FLOAT_EQ(node->positionX(), 60) << "the last step was drawn";
    EXPECT_EQ(framesOver(1.0), 0);
}

TEST_F(DirectorFrames, SaysHowLongUntilItHasWork) {
    EXPECT_EQ(app.director().secondsUntilWork(), std::nullopt) << "a still scene";

    // With delays of 2 s and 5 s the nearest one counts: 2.0, then 1.5 after half a second. At 2 s
    // the single shot is gone and the repeating timer has 5 - 2 = 3 s left.
    node->scheduleOnce([] {}, 2.0f, 1);
    node->schedule([] {}, 5.0f, 2);
    ASSERT_TRUE(app.director().secondsUntilWork());
    EXPECT_NEAR(*app.director().secondsUntilWork(), 2.0, 1e-6) << "the first timer due";
    app.advance(0.5);
    EXPECT_NEAR(*app.director().secondsUntilWork(), 1.5, 1e-6);
    app.advance(1.5);
    EXPECT_NEAR(*app.director().secondsUntilWork(), 3.0, 1e-6) << "the repeating one is next";
    node->unscheduleAll();
    EXPECT_EQ(app.director().secondsUntilWork(), std::nullopt);

    struct Busy {
        const char* what;
        std::function<void()> apply;
    };
    // Zero means the next frame already has something to do, while nullopt means nothing is
    // waiting. The half second after each row outlasts the longest of them, the 0.1 s action, so
    // the answer must return to nullopt.
    const Busy busy[] = {
        {"a change waiting", [&] { node->setPositionY(3); }},
        {"a worker's task", [&] { app.director().post([] {}); }},
        {"a touch waiting", [&] { app.director().queueTouch(TouchPhase::Cancelled, 0, {}); }},
        {"a next-frame call", [&] { app.director().runNextFrame(node, [] {}); }},
        {"a timer every frame", [&] { node->scheduleOnce([] {}, 0, 3); }},
        {"an action", [&] { node->runAction(DelayTime::create(0.1f)); }},
    };
    for (const Busy& b : busy) {
        b.apply();
        EXPECT_EQ(app.director().secondsUntilWork(), 0.0) << b.what;
        app.advance(0.5);
        EXPECT_EQ(app.director().secondsUntilWork(), std::nullopt) << b.what << ", once done";
    }
}

}  // namespace
}  // namespace pelora
