#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using test::HeadlessApp;

struct PolicyCase {
    const char* name;
    Size frame;
    ResolutionPolicy policy;
    Size visible;
};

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
        EXPECT_NEAR(topRight.x, c.visible.width, 1e-3);
        EXPECT_NEAR(topRight.y, c.visible.height, 1e-3);
        EXPECT_EQ(d.frameToDesign({0, c.frame.height}), (Vec2{0, 0}));
    }
}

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
    d.tick(0.02);
    EXPECT_EQ(order, (std::vector<std::string>{"input", "queue", "timer", "action", "render"}));
}

TEST(DirectorTest, PostedTasksRunOnTheMainThreadInOrderDuringTheNextFrame) {
    Director d;
    d.runWithScene(Scene::create());
    std::vector<int> seen;
    std::thread worker([q = d.mainQueue(), &seen] {
        for (int i = 0; i < 100; ++i)
            q->post([i, &seen] { seen.push_back(i); });
    });
    worker.join();
    EXPECT_TRUE(seen.empty());
    d.post([&] { d.post([&] { seen.push_back(-1); }); });
    d.tick(0.016);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    d.tick(0.016);  // a task posted by a task waits for the next frame
    EXPECT_EQ(seen.back(), -1);
}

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
    screen->schedule([&] { ++fired; }, 0.1f, 1);

    d.replaceScene(Scene::create());
    EXPECT_EQ(log, (std::vector<std::string>{"screen:enter", "screen:exit", "screen:cleanup"}));
    EXPECT_FALSE(screen->isRunning());
    EXPECT_FALSE(screen->isScheduled(1));
    for (int i = 0; i < 20; ++i)
        d.tick(0.1);
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace pelora
