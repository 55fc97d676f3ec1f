#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scene/Scene.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "src/app/common/Swipe.h"
#include "tests/support/HeadlessApp.h"

namespace pelora::test {
namespace {

constexpr float kW = 300, kH = 100;
// Where the strip's bottom-left corner lies on screen.
constexpr Vec2 kOrigin{100, 600};

// A strip of `count` banners inside a vertical list, as the lobby has it.
class SwipeTest : public ::testing::Test {
  protected:
    void build(int count) {
        scene = Scene::create();
        app.director().replaceScene(scene);
        list = ScrollView::create();
        list->setContentSize({kW, 500});
        list->setPosition(kOrigin.x, 200);
        list->setInnerContainerSize({kW, 1000});
        scene->addChild(list);
        strip = Panel::create();
        strip->setContentSize({kW, kH});
        list->innerContainer().addChild(strip);
        // The inner container shows its top: put the strip at world y 600.
        strip->setPosition(0, kOrigin.y - list->innerContainer().convertToWorldSpace({0, 0}).y);
        inner = Node::create();
        strip->addChild(inner);
        for (int i = 0; i < count; ++i) {
            auto banner = Panel::create();
            banner->setName("banner" + std::to_string(i + 1));
            banner->setContentSize({kW, kH});
            banner->setAnchorPoint({0.5f, 0.5f});
            banner->setPosition(kW / 2 + kW * static_cast<float>(i), kH / 2);
            inner->addChild(banner);
        }
        carousel = swipe::create(strip, inner, list,
                                 [this](Node& banner) { pressed.push_back(banner.name()); });
        strip->addChild(carousel);
        carousel->scrollToIndex(1);
        app.frame();
    }

    // The banner in the middle of the strip, once every move has ended.
    std::string centred() {
        for (const NodePtr& item : carousel->items()) {
            if (std::fabs(carousel->listX(*item) - kW / 2) < 0.01f)
                return item->name();
        }
        return "(none)";
    }

    Vec2 at(float x) const { return {kOrigin.x + x, kOrigin.y + kH / 2}; }

    // A finger down at x, moved by dx (in steps), and up after `seconds`.
    void stroke(float x, float dx, double seconds, float dy = 0) {
        app.touchBegan(at(x));
        const int steps = 5;
        for (int i = 1; i <= steps; ++i) {
            app.advance(seconds / (steps + 1));
            app.touchMoved(at(x + dx * i / steps) + Vec2{0, dy * i / steps});
        }
        app.advance(seconds / (steps + 1));
        app.touchEnded(at(x + dx) + Vec2{0, dy});
    }

    HeadlessApp app;
    ScenePtr scene;
    std::shared_ptr<ScrollView> list;
    std::shared_ptr<Panel> strip;
    NodePtr inner;
    std::shared_ptr<swipe> carousel;
    std::vector<std::string> pressed;
};

TEST_F(SwipeTest, OneBannerNeverMovesAndAnyShortTouchOpensIt) {
    build(1);
    app.advance(7);  // two automatic steps
    EXPECT_EQ(centred(), "banner1");

    stroke(150, -120, 0.2);  // far, but short
    app.advance(0.3);
    EXPECT_EQ(centred(), "banner1");
    EXPECT_EQ(pressed, std::vector<std::string>{"banner1"});

    stroke(150, 0, 0.5);  // held: nothing
    app.advance(0.3);
    EXPECT_EQ(pressed.size(), 1u);
    EXPECT_EQ(centred(), "banner1");
}

TEST_F(SwipeTest, ThreeBannersTurnForEverBothWays) {
    build(3);
    std::vector<std::string> forward;
    app.advance(0.25);  // each look falls just after a step has ended
    for (int i = 0; i < 7; ++i) {
        app.advance(3.0);
        forward.push_back(centred());
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"banner2", "banner3", "banner1", "banner2",
                                                 "banner3", "banner1", "banner2"}));

    // Quick swipes to the right bring the left neighbour each time, past the first too.
    std::vector<std::string> backward;
    for (int i = 0; i < 5; ++i) {
        stroke(150, 40, 0.2);
        app.advance(0.3);
        backward.push_back(centred());
    }
    EXPECT_EQ(backward,
              (std::vector<std::string>{"banner1", "banner3", "banner2", "banner1", "banner3"}));
    EXPECT_TRUE(pressed.empty());
}

TEST_F(SwipeTest, AHundredthOfAPointTellsAPressFromASwipe) {
    struct Case {
        float dx;
        std::string centred;
        size_t presses;
    };
    // The finger's travel counts in the strip's own units.
    for (const Case& c : std::vector<Case>{{0.0f, "banner1", 1},
                                           {0.005f, "banner1", 1},
                                           {0.02f, "banner3", 0},
                                           {-0.02f, "banner2", 0}}) {
        SCOPED_TRACE(c.dx);
        build(3);
        pressed.clear();
        stroke(150, c.dx, 0.1);
        app.advance(0.3);
        EXPECT_EQ(centred(), c.centred);
        EXPECT_EQ(pressed.size(), c.presses);
    }
}

TEST_F(SwipeTest, AHeldTouchOnlySnapsToTheNearestBanner) {
    build(3);
    // Dragged left by 200: the strip follows at half the finger's speed, 100 points.
    app.touchBegan(at(250));
    app.advance(0.4);
    app.touchMoved(at(50));
    EXPECT_FLOAT_EQ(inner->position().x, -100);
    app.touchEnded(at(50));
    app.advance(0.3);
    EXPECT_EQ(centred(), "banner1");
    EXPECT_TRUE(pressed.empty());

    app.touchBegan(at(250));
    app.advance(0.4);
    app.touchMoved(at(-150));  // 200 points of the strip: past half a banner
    app.touchEnded(at(-150));
    app.advance(0.3);
    EXPECT_EQ(centred(), "banner2");
    EXPECT_TRUE(pressed.empty());
}

TEST_F(SwipeTest, ASidewaysDragStopsTheListScrollingUntilTheFingerLifts) {
    build(3);
    app.touchBegan(at(150));
    app.touchMoved(at(150) + Vec2{4, 30});  // more up than sideways: the list may scroll
    EXPECT_TRUE(list->isScrollingEnabled());
    app.touchMoved(at(150) + Vec2{60, 30});
    EXPECT_FALSE(list->isScrollingEnabled());
    const Vec2 listAt = list->innerContainerPosition();
    app.touchMoved(at(150) + Vec2{70, 80});
    EXPECT_EQ(list->innerContainerPosition(), listAt);
    app.touchEnded(at(150) + Vec2{70, 80});
    EXPECT_TRUE(list->isScrollingEnabled());
}

TEST_F(SwipeTest, NoBannersMeansNothingMovesOrOpens) {
    build(0);
    app.advance(7);
    stroke(150, 0, 0.1);
    EXPECT_TRUE(pressed.empty());
    EXPECT_EQ(carousel->scroll(1), nullptr);
}

TEST_F(SwipeTest, TheCarouselStopsWithItsStrip) {
    build(3);
    const std::weak_ptr<swipe> gone = carousel;
    strip->removeFromParent();
    strip.reset();
    carousel.reset();
    EXPECT_TRUE(gone.expired());
    // The banners' holder outlives the strip here; nothing moves it any more.
    const Vec2 before = inner->position();
    app.advance(7);
    EXPECT_EQ(inner->position(), before);
}

}  // namespace
}  // namespace pelora::test
