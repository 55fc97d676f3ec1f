/*
 * Plays touches and time through a headless app into a real ScrollView and checks where its
 * content stands, which events it sends and when it draws. The fixture puts one view into the
 * scene and counts its events by kind, while drag() supplies the finger for most tests. A lift
 * only starts the bounce or glide, so tests advance the app before they read the final position or
 * the end event. Rows added to the inner container check how the list and its children share one
 * touch.
 */
#include "platform/ui/ScrollView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "platform/ui/Button.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using E = ScrollViewEvent;

// A 400 x 400 view at (100, 200) over a 400 x 1200 content.
class ScrollViewTouch : public ::testing::Test {
  protected:
    // The view covers x 100..500 and y 200..600 on screen. Its content is 800 higher than the
    // window, so the inner y runs from -800 (top) to 0 (bottom), and a point in the content
    // appears on screen at 200 + inner y + its own y.
    ScrollViewTouch() {
        view = ScrollView::create();
        view->setContentSize({400, 400});
        view->setPosition(100, 200);
        view->setInnerContainerSize({400, 1200});
        view->addEventListener([this](ScrollView&, E e) { ++events[e]; });
        app.scene().addChild(view);
    }

    // A finger drawn from `from` by `by` in `steps` moves, one frame apart, then held
    // still for a moment (so it does not flick) and lifted.
    void drag(Vec2 from, Vec2 by, int steps = 10, bool hold = true) {
        app.touchBegan(from);
        for (int i = 1; i <= steps; ++i) {
            // A frame passes before each move so that the finger has a speed; moves without time
            // between them would say nothing about a flick.
            app.frame();
            app.touchMoved(from + by * (static_cast<float>(i) / steps));
        }
        if (hold)
            app.advance(0.3);
        app.touchEnded(from + by);
    }

    float innerY() { return view->innerContainerPosition().y; }

    test::HeadlessApp app;
    ScrollViewPtr view;
    std::map<E, int> events;
};

TEST_F(ScrollViewTouch, ShowsTheTopOfItsContentFirst) {
    EXPECT_FLOAT_EQ(innerY(), -800);
}

TEST_F(ScrollViewTouch, DraggingPastTheBottomBouncesOncePerPull) {
    view->jumpToBottom();
    drag({300, 300}, {0, 200});
    EXPECT_GT(innerY(), 0);
    app.advance(1.0);
    EXPECT_EQ(events[E::BounceBottom], 1);
    EXPECT_EQ(events[E::BounceTop], 0);
    EXPECT_EQ(events[E::AutoScrollEnded], 1);
    EXPECT_FLOAT_EQ(innerY(), 0);

    // The second pull starts from rest at the edge and must be announced again, so the counts go
    // to 2 instead of staying at 1.
    drag({300, 300}, {0, 200});
    app.advance(1.0);
    EXPECT_EQ(events[E::BounceBottom], 2);
    EXPECT_EQ(events[E::AutoScrollEnded], 2);
}

TEST_F(ScrollViewTouch, ARowThatSwallowsTheTouchStillLetsTheListBounce) {
    auto row = Button::create();
    row->setContentSize({400, 300});
    row->setAnchorPoint({0, 0});
    row->setPosition(0, 0);
    view->innerContainer().addChild(row);
    int clicks = 0;
    row->addClickEventListener([&](Widget&) { ++clicks; });
    // At the bottom the row covers y 200..500 on screen, so a finger put down at y 300 lands on
    // the row and not on bare list.
    view->jumpToBottom();

    drag({300, 300}, {0, 200});
    app.advance(1.0);
    EXPECT_EQ(events[E::BounceBottom], 1);
    EXPECT_EQ(events[E::AutoScrollEnded], 1);
    // The pull became a scroll, so the row must not take the lift as a click.
    EXPECT_EQ(clicks, 0);
}

TEST_F(ScrollViewTouch, PullingPastTheTopBouncesAtTheTop) {
    drag({300, 500}, {0, -200});
    app.advance(1.0);
    EXPECT_EQ(events[E::BounceTop], 1);
    EXPECT_EQ(events[E::BounceBottom], 0);
    EXPECT_FLOAT_EQ(innerY(), -800);
}

TEST_F(ScrollViewTouch, ATimedScrollEndsWithItsEventOnTime) {
    view->scrollToBottom(0.5f, false);
    // 0.45 s is short of the 0.5 s scroll and the next 0.1 s goes past it, which pins the end
    // event to that gap.
    app.advance(0.45);
    EXPECT_EQ(events[E::AutoScrollEnded], 0);
    EXPECT_GT(events[E::Scrolling], 0);
    app.advance(0.1);
    EXPECT_EQ(events[E::AutoScrollEnded], 1);
    EXPECT_FLOAT_EQ(innerY(), 0);
    // A further second at rest shows that the end is announced once and not on every later frame.
    app.advance(1.0);
    EXPECT_EQ(events[E::AutoScrollEnded], 1);
}

TEST_F(ScrollViewTouch, AFlickGlidesAndItsEndIsAnnounced) {
    view->jumpToPercentVertical(50);
    // The list starts at -400, and a 120 unit drag leaves it around -280, far enough from the edge
    // for a glide. The finger is not held before lifting, as that would cancel the flick.
    drag({300, 300}, {0, 120}, 6, false);
    const float lifted = innerY();
    app.advance(3.0);
    EXPECT_GT(innerY(), lifted);
    EXPECT_EQ(events[E::AutoScrollEnded], 1);
}

TEST_F(ScrollViewTouch, AGlideDrawsTheFramesItMovesInAndThenStops) {
    int frames = 0;
    app.director().setRenderer([&](Scene&) { ++frames; });
    view->jumpToPercentVertical(50);
    drag({300, 300}, {0, 120}, 6, false);
    // The drag draws frames of its own, so the count starts again here and covers the glide alone.
    frames = 0;
    int moved = 0;
    for (int i = 0; i < 180; ++i) {
        const float before = innerY();
        app.frame();
        // The comparison is exact on purpose: a frame that moves the content by even a tiny amount
        // has to be drawn.
        moved += innerY() != before;
    }
    EXPECT_GT(moved, 10) << "no glide";
    // Every frame it moved in, and once more when the scroll bar fades out.
    EXPECT_GE(frames, moved);
    EXPECT_LE(frames, moved + 1);
    // These two seconds let the scroll bar finish fading, so the next count sees only a list at
    // rest.
    app.advance(2.0);
    frames = 0;
    app.advance(2.0);
    EXPECT_EQ(frames, 0) << "the list is at rest";
}

TEST_F(ScrollViewTouch, SwitchingScrollingOffDuringASidewaysDragKeepsTheContentStill) {
    // A banner strip: it lets touches through and stops the list scrolling while the
    // finger goes sideways, as a carousel does.
    auto banner = Widget::create();
    banner->setContentSize({400, 200});
    banner->setAnchorPoint({0, 0});
    // The banner spans y 1000..1200 of the content, which is y 400..600 on screen while the top
    // shows, so the drag from y 500 starts on it.
    banner->setPosition(0, 1000);
    banner->setTouchEnabled(true);
    banner->setSwallowTouches(false);
    view->innerContainer().addChild(banner);
    banner->addTouchEventListener([this](Widget& w, TouchEventType t) {
        const Vec2 d = w.touchMovePosition() - w.touchBeganPosition();
        // The first move of the drag below is (-25, 6). As 25 is more than 6 it counts as
        // sideways, and scrolling goes off before the upward part can add up.
        if (t == TouchEventType::Moved && std::fabs(d.x) > std::fabs(d.y)) {
            view->setScrollingEnabled(false);
        } else if (t == TouchEventType::Ended || t == TouchEventType::Canceled) {
            // Canceled has to switch scrolling back on as well as Ended, or a touch that is taken
            // away would leave the list locked.
            view->setScrollingEnabled(true);
        }
    });

    const float before = innerY();
    drag({300, 500}, {-250, 60}, 10, false);
    EXPECT_FLOAT_EQ(innerY(), before);
    app.advance(1.0);
    EXPECT_FLOAT_EQ(innerY(), before);
    EXPECT_TRUE(view->isScrollingEnabled());

    // Scrolling is back for the next, upright drag.
    drag({300, 500}, {0, 100});
    EXPECT_GT(innerY(), before + 50);
}

TEST_F(ScrollViewTouch, ARowIsTappedButNotWhenTheListIsDraggedUnderIt) {
    auto row = Button::create();
    row->setContentSize({400, 100});
    row->setAnchorPoint({0, 0});
    row->setPosition(0, 1000);  // on screen at y 400..500 while the top shows
    view->innerContainer().addChild(row);
    int clicks = 0;
    std::vector<TouchEventType> phases;
    row->addClickEventListener([&](Widget&) { ++clicks; });
    row->addTouchEventListener([&](Widget&, TouchEventType t) { phases.push_back(t); });

    // A small tremble is still a tap.
    app.touchBegan({300, 450});
    app.touchMoved({303, 455});
    app.touchEnded({303, 455});
    EXPECT_EQ(clicks, 1);
    EXPECT_FLOAT_EQ(innerY(), -800);

    // Drops the phases of the tap, so the last one recorded below belongs to the drag.
    phases.clear();
    // The finger starts on the row, which covers y 400..500. The list takes the touch over once it
    // moves far enough, and the row is told Canceled and gets no click.
    drag({300, 420}, {0, 100});
    EXPECT_EQ(clicks, 1);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), TouchEventType::Canceled);
    EXPECT_GT(innerY(), -800 + 50);
}

TEST_F(ScrollViewTouch, ARowRemovedDuringItsTouchDoesNotLockTheList) {
    auto row = Button::create();
    row->setContentSize({400, 100});
    row->setAnchorPoint({0, 0});
    row->setPosition(0, 1000);
    view->innerContainer().addChild(row);
    app.touchBegan({300, 450});
    app.touchMoved({300, 470});
    // The local pointer keeps the row alive after it leaves the tree, so the touch ends on a
    // widget that exists but is no longer in the scene.
    row->removeFromParent();  // a reload while the finger is down
    app.touchEnded({300, 470});
    row.reset();

    const float before = innerY();
    drag({300, 300}, {0, 100});
    EXPECT_GT(innerY(), before + 50);
}

TEST_F(ScrollViewTouch, RowsScrolledOutOfTheWindowCannotBeTapped) {
    auto row = Button::create();
    row->setContentSize({400, 100});
    row->setAnchorPoint({0, 0});
    row->setPosition(0, 0);  // the bottom of the content: below the window at first
    view->innerContainer().addChild(row);
    int clicks = 0;
    row->addClickEventListener([&](Widget&) { ++clicks; });
    // With the top showing, the row stands at y 200 - 800 = -600 to -500 on screen, so -550 is its
    // middle and only the window's clipping keeps the tap away.
    app.tapAt({300, -550});  // where the row is, under the window's lower edge
    EXPECT_EQ(clicks, 0);
    view->jumpToBottom();
    // At the bottom the same row stands at y 200..300, inside the window, which proves that the
    // row itself can be tapped.
    app.tapAt({300, 250});
    EXPECT_EQ(clicks, 1);
}

TEST_F(ScrollViewTouch, TheScrollBarShowsWhileScrollingUnlessHidden) {
    EXPECT_FALSE(view->isScrollBarShown());
    drag({300, 300}, {0, 100});
    EXPECT_TRUE(view->isScrollBarShown());
    app.advance(2.0);
    EXPECT_FALSE(view->isScrollBarShown());

    view->setScrollBarEnabled(false);
    drag({300, 300}, {0, 100});
    EXPECT_FALSE(view->isScrollBarShown());
}

TEST_F(ScrollViewTouch, PercentagesRunFromTheTopToTheBottom) {
    // Each percent is 8 units of the 800 unit range: 25 gives -800 + 200 = -600. Values below 0 or
    // above 100 stop at the nearest end.
    const std::pair<float, float> cases[] = {{0, -800}, {25, -600},  {50, -400},
                                             {100, 0},  {-10, -800}, {150, 0}};
    for (auto [percent, y] : cases) {
        view->jumpToPercentVertical(percent);
        EXPECT_FLOAT_EQ(innerY(), y) << percent << "%";
    }
}

TEST_F(ScrollViewTouch, ACloneScrollsOnItsOwn) {
    auto item = Widget::create();
    item->setName("Item");
    view->innerContainer().addChild(item);
    auto copy = std::static_pointer_cast<ScrollView>(view->clone());
    app.scene().addChild(copy);

    // A clone that shared its inner container would pass the size checks but scroll along with the
    // original, so identity is checked first.
    ASSERT_NE(&copy->innerContainer(), &view->innerContainer());
    EXPECT_EQ(copy->innerContainer().children().size(), view->innerContainer().children().size());
    EXPECT_NE(copy->innerContainer().getChildByName("Item"), nullptr);
    EXPECT_EQ(copy->innerContainerSize(), Size(400, 1200));
    copy->jumpToBottom();
    EXPECT_FLOAT_EQ(copy->innerContainerPosition().y, 0);
    EXPECT_FLOAT_EQ(innerY(), -800);
}

TEST_F(ScrollViewTouch, AListenerMayCloseTheViewFromAnEvent) {
    std::weak_ptr<Node> gone = view;
    view->addEventListener([](ScrollView& v, E e) {
        if (e == E::AutoScrollEnded)
            v.removeFromParent();
    });
    view->scrollToBottom(0.2f, true);
    // With the fixture's pointer gone the scene keeps the view alive, so removing it inside its
    // own event drops that reference while the view is still announcing.
    view.reset();
    app.advance(0.5);
    EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace pelora
