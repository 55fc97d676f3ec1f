/*
 * Sends touches into a scene of square pads and compares a log of what each pad's listener heard,
 * in order. A press is offered from the topmost node in drawing order downwards until a listener
 * that swallows takes it; the takers then hear the moves and the end of that touch. Later tests
 * remove nodes, listeners or the whole scene between the phases or inside a handler, and check
 * that nothing is heard afterwards and no touch is left over. The last ones build a cover that
 * blocks touches until a timer removes it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scene/Actions.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using test::HeadlessApp;

// A square that logs what its listener hears, as "name:phase".
class TouchTest : public ::testing::Test {
  protected:
    // Position and size come from the box, in the parent's coordinates. The log receives an entry
    // for a press that was taken, but none for one that was refused.
    NodePtr addPad(Node& parent, const std::string& name, Rect box, int z = 0,
                   bool swallow = true) {
        NodePtr pad = Node::create();
        pad->setName(name);
        pad->setPosition(box.origin);
        pad->setContentSize(box.size);
        auto l = std::make_shared<TouchListener>();
        // The listener belongs to the pad, so it keeps a plain pointer. A NodePtr here would make
        // the pad own itself and never be released.
        Node* raw = pad.get();
        l->onBegan = [this, raw, name](const Touch& t) {
            // Worked out at each press and in world coordinates, so pads nested in other nodes are
            // tested at the place where they really lie.
            const Rect world = raw->worldBoundingBox();
            // Returning false refuses the touch: it is offered to the next listener below, and
            // this pad hears no later phase of it.
            if (!world.contains(t.location))
                return false;
            log.push_back(name + ":began");
            return true;
        };
        l->onMoved = [this, name](const Touch&) { log.push_back(name + ":moved"); };
        l->onEnded = [this, name](const Touch&) { log.push_back(name + ":ended"); };
        l->onCancelled = [this, name](const Touch&) { log.push_back(name + ":cancelled"); };
        l->swallow = swallow;
        pad->setTouchListener(l);
        parent.addChild(pad, z);
        return pad;
    }

    using Log = std::vector<std::string>;
    HeadlessApp app;
    Log log;
};

TEST_F(TouchTest, TopmostInDrawingOrderTakesTheTouch) {
    // Later arrival draws above an earlier one of the same z; higher z above both; a child
    // with negative z draws below its own parent.
    NodePtr low = addPad(app.scene(), "low", {0, 0, 100, 100});
    // From bottom to top the scene now holds low, later, under, high, over. The z of 5 lifts high
    // and both its children above later, which was added after it.
    NodePtr high = addPad(app.scene(), "high", {0, 0, 100, 100}, 5);
    addPad(app.scene(), "later", {0, 0, 100, 100});
    addPad(*high, "under", {0, 0, 100, 100}, -1);
    addPad(*high, "over", {0, 0, 50, 50}, 1);

    // The point (25, 25) lies in all five pads and goes to over. The point (75, 75) is outside its
    // 50 by 50 box, so high takes it, ahead of the child drawn beneath it.
    app.tapAt({25, 25});
    app.tapAt({75, 75});
    EXPECT_EQ(log, (Log{"over:began", "over:ended", "high:began", "high:ended"}));

    log.clear();
    // Hiding high takes its children out of the running too, so the touch falls to later, the
    // upper of the two pads left.
    high->setVisible(false);
    app.tapAt({25, 25});
    EXPECT_EQ(log, (Log{"later:began", "later:ended"}));

    log.clear();
    low->setLocalZOrder(1);  // now above "later"
    app.tapAt({25, 25});
    EXPECT_EQ(log, (Log{"low:began", "low:ended"}));
}

TEST_F(TouchTest, NonSwallowingTakerLetsTheTouchOnDownAndBothFollowIt) {
    // A banner strip inside a scroll view: the strip takes the touch without hiding it.
    addPad(app.scene(), "scroll", {0, 0, 750, 600});
    // The strip covers y 300 to 500 of the scroll pad's 0 to 600, so a press at y 400 is in both.
    // As it does not swallow, scroll is offered the touch as well, and both hear each phase, the
    // upper one first.
    addPad(app.scene(), "banner", {0, 300, 750, 200}, 1, false);
    app.touchBegan({100, 400});
    app.touchMoved({100, 450});
    app.touchEnded({100, 450});
    EXPECT_EQ(log, (Log{"banner:began", "scroll:began", "banner:moved", "scroll:moved",
                        "banner:ended", "scroll:ended"}));
}

TEST_F(TouchTest, TakerOwnsTheRestOfItsTouchEvenOutsideItsBox) {
    addPad(app.scene(), "below", {0, 0, 750, 1334});
    addPad(app.scene(), "button", {100, 100, 100, 100}, 1);
    app.touchBegan({150, 150});
    // The point is far outside the button's box and inside that of the pad below, yet the move
    // goes to the button, which took the press.
    app.touchMoved({600, 900});
    app.touchEnded({600, 900});
    // A second finger at the same time is a separate touch.
    app.touchBegan({150, 150}, 0);
    // Finger 1 starts outside the button and is taken by below while finger 0 still holds the
    // button. Cancelling the one leaves the other to end normally.
    app.touchBegan({600, 900}, 1);
    app.touchCancelled({600, 900}, 1);
    app.touchEnded({150, 150}, 0);
    EXPECT_EQ(log, (Log{"button:began", "button:moved", "button:ended", "button:began",
                        "below:began", "below:cancelled", "button:ended"}));
}

TEST_F(TouchTest, DisabledHiddenAndDetachedListenersAreNotOffered) {
    addPad(app.scene(), "floor", {0, 0, 750, 1334});
    NodePtr disabled = addPad(app.scene(), "disabled", {0, 0, 100, 100}, 1);
    // Being disabled counts as absent: the pad is drawn above the floor and contains the point,
    // but the touch passes through it.
    disabled->touchListener()->enabled = false;
    NodePtr hiddenParent = Node::create();
    hiddenParent->setVisible(false);
    app.scene().addChild(hiddenParent, 2);
    // The pad itself is visible and would be on top. Its parent's being hidden is what keeps it
    // from being asked.
    addPad(*hiddenParent, "hidden", {0, 0, 100, 100});
    // This node is never added to the scene, so the pad in it cannot be reached although its box
    // contains the point.
    NodePtr detached = Node::create();
    addPad(*detached, "detached", {0, 0, 100, 100});
    app.tapAt({50, 50});
    EXPECT_EQ(log, (Log{"floor:began", "floor:ended"}));
}

TEST_F(TouchTest, ScreenClosedDuringItsTouchHearsNothingMore) {
    NodePtr screen = Node::create();
    app.scene().addChild(screen);
    addPad(*screen, "button", {0, 0, 100, 100});
    app.touchBegan({50, 50});
    screen->removeFromParent();
    // Drops the last reference the test holds to the screen, so the move and the end below arrive
    // for a button that has left the scene.
    screen.reset();
    app.touchMoved({60, 60});
    app.touchEnded({60, 60});
    EXPECT_EQ(log, (Log{"button:began"}));
    EXPECT_EQ(app.director().touchDispatcher().touchesInProgress(), 0u);
}

TEST_F(TouchTest, HandlerMayRemoveItsOwnNodeOrListener) {
    NodePtr screen = Node::create();
    app.scene().addChild(screen);
    NodePtr button = addPad(*screen, "button", {0, 0, 100, 100});
    std::weak_ptr<Node> watch = screen;
    Node* rawScreen = screen.get();
    Node* rawButton = button.get();
    // Replaces the handler that addPad installed, so the log shows "closed" where "button:ended"
    // would stand. The running function still reads its captured pointers after the listener has
    // been detached, so whoever calls it must keep the listener alive until it returns.
    button->touchListener()->onEnded = [rawScreen, rawButton, this](const Touch&) {
        rawButton->setTouchListener(nullptr);  // drops the very function running now
        rawScreen->removeFromParent();
        log.push_back("closed");
    };
    // With the test's references gone, removing the screen inside the handler gives up its last
    // place in the tree, and the weak pointer shows that it was released.
    screen.reset();
    button.reset();
    app.tap("button");
    EXPECT_EQ(log, (Log{"button:began", "closed"}));
    EXPECT_TRUE(watch.expired());
}

TEST_F(TouchTest, ReplacingTheSceneCancelsTouchesInProgress) {
    addPad(app.scene(), "pad", {0, 0, 100, 100});
    app.touchBegan({50, 50});
    // The pad hears a cancel for the press it took. The release that follows finds no touch of its
    // own and adds nothing to the log.
    app.director().replaceScene(Scene::create());
    app.touchEnded({50, 50});
    EXPECT_EQ(log, (Log{"pad:began", "pad:cancelled"}));
}

TEST_F(TouchTest, QueuedTouchesAreDispatchedAtTheStartOfTheNextFrame) {
    addPad(app.scene(), "pad", {0, 0, 100, 100});
    app.director().queueTouch(TouchPhase::Began, 0, {50, 50});
    // Both phases wait in the queue and are handed out in one frame, in the order they were
    // queued, so a quick tap is not lost.
    app.director().queueTouch(TouchPhase::Ended, 0, {50, 50});
    EXPECT_TRUE(log.empty());
    app.frame();
    EXPECT_EQ(log, (Log{"pad:began", "pad:ended"}));
}

TEST_F(TouchTest, CancellingAllTouchesAlsoEndsThoseStillQueued) {
    // The window lost focus just after a press: the press was queued for the next frame and
    // its release will never come, so it must not begin a touch that nothing ends.
    addPad(app.scene(), "pad", {0, 0, 100, 100});
    app.touchBegan({50, 50}, 1);
    // A move of the touch already in progress. Had it stayed in the queue, the log could show a
    // move besides the began and cancelled of finger 1.
    app.director().queueTouch(TouchPhase::Moved, 1, {60, 60});
    app.director().queueTouch(TouchPhase::Began, 0, {50, 50});
    app.director().cancelAllTouches();
    app.frame();
    EXPECT_EQ(log, (Log{"pad:began", "pad:cancelled"}));
    EXPECT_EQ(app.director().touchDispatcher().touchesInProgress(), 0u);
}

// A full-window cover that swallows every touch and removes itself after `delay`, built
// only from core pieces the way the app's transitions build theirs.
void addCover(Node& host, Size window, float delay) {
    auto cover = Node::create();
    // Twice the window and centred on it, the cover reaches half a window beyond every edge: for a
    // width of 750 it runs from -375 to 1125.
    cover->setContentSize({window.width * 2, window.height * 2});
    cover->setAnchorPoint({0.5f, 0.5f});
    cover->setPosition(window.width / 2, window.height / 2);
    auto swallowAll = std::make_shared<TouchListener>();
    swallowAll->onBegan = [](const Touch&) { return true; };
    cover->setTouchListener(swallowAll);
    host.addChild(cover, 999);
    // The timer belongs to the host, not the cover, and ends with the host if that is cleaned up
    // first. The weak pointer lets the cover go earlier without being kept alive by the callback,
    // which then does nothing.
    NodeWeak weakCover = cover;
    host.scheduleOnce(
        [weakCover] {
            if (auto c = weakCover.lock())
                c->removeFromParent();
        },
        delay, 999);
}

TEST_F(TouchTest, CoverBlocksTouchesForExactlyItsDelay) {
    addPad(app.scene(), "screen", {0, 0, 750, 1334});
    addCover(app.scene(), app.director().winSize(), 0.3f);
    // At 0.29 s the cover is still there and takes the tap. Another 0.02 s brings the clock past
    // 0.3 s, and the same tap reaches the screen.
    app.advance(0.29);
    app.tapAt({375, 667});
    EXPECT_TRUE(log.empty());
    app.advance(0.02);
    app.tapAt({375, 667});
    EXPECT_EQ(log, (Log{"screen:began", "screen:ended"}));
}

TEST_F(TouchTest, CoverGoesWithItsHost) {
    NodePtr host = Node::create();
    app.scene().addChild(host);
    // The cover's z of 999 ranks it among the children of its host only. The screen needs a z
    // below the host's own 0, or as the later arrival it would lie above host and cover together.
    addPad(app.scene(), "screen", {0, 0, 750, 1334}, -1);
    addCover(*host, app.director().winSize(), 5);
    app.tapAt({10, 10});
    EXPECT_TRUE(log.empty());
    host->removeFromParent();
    app.tapAt({10, 10});
    EXPECT_EQ(log, (Log{"screen:began", "screen:ended"}));
}

}  // namespace
}  // namespace pelora
