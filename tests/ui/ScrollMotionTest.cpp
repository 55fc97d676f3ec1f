/*
 * Drives ScrollMotion by hand, without a scene or touches: each test sets the axes and sizes,
 * starts a drag, a flick or a timed scroll, and then steps time forward. Signals come back from
 * step() and also from endDrag(), so the tests add both into a Totals and check how often each
 * event was announced. Positions are offsets of the content that run from the view size minus the
 * content size (start of range) up to 0.
 */
#include "platform/ui/ScrollMotion.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

constexpr float kStep = 1.0f / 60.0f;

struct Totals {
    int top = 0, bottom = 0, left = 0, right = 0, ended = 0;
    // Counts instead of remembering a flag, so an event announced twice shows up as 2 and fails a
    // check for 1.
    void add(const ScrollSignals& s) {
        top += s.bounceTop;
        bottom += s.bounceBottom;
        left += s.bounceLeft;
        right += s.bounceRight;
        ended += s.autoScrollEnded;
    }
};

// Steps until the motion rests (or a generous limit), adding up what it announced.
Totals runToRest(ScrollMotion& m, Totals totals = {}) {
    // 600 steps of 1/60 s are ten seconds. A motion that never rests therefore leaves the loop and
    // fails on its totals or position instead of hanging the run.
    for (int i = 0; i < 600 && !m.isIdle(); ++i)
        totals.add(m.step(kStep));
    return totals;
}

// A view 400 high over content 1000 high gives y a range of 400 - 1000 = -600 (top showing) to 0
// (bottom showing).
ScrollMotion verticalMotion() {
    ScrollMotion m;
    m.setAxes(false, true);
    m.setSizes({300, 400}, {300, 1000});
    return m;
}

TEST(ScrollMotion, StartsShowingTheTopAndKeepsWithinRange) {
    ScrollMotion m = verticalMotion();
    EXPECT_EQ(m.position(), Vec2(0, -600));
    m.jumpTo({0, 50});
    EXPECT_EQ(m.position(), Vec2(0, 0));
    m.jumpTo({0, -900});
    EXPECT_EQ(m.position(), Vec2(0, -600));
}

TEST(ScrollMotion, ContentSmallerThanTheViewCountsAsTheView) {
    ScrollMotion m;
    // The content height of 100 is raised to the view's 400, which leaves a range of 400 - 400 = 0
    // and so a single position.
    m.setSizes({300, 400}, {300, 100});
    EXPECT_EQ(m.contentSize(), Size(300, 400));
    EXPECT_EQ(m.position(), Vec2(0, 0));
}

TEST(ScrollMotion, EachPullPastAnEdgeBouncesOnceAndLandsOnTheEdge) {
    struct Case {
        const char* what;
        bool horizontal;
        Vec2 start;
        Vec2 pull;
        Vec2 rest;
        Totals expected;
    };
    // The expected totals are in the field order of Totals: top, bottom, left, right, ended. Each
    // pull starts on the edge it crosses, so all of its 120 units lie outside the range.
    const Case cases[] = {
        {"past the bottom", false, {0, 0}, {0, 120}, {0, 0}, {0, 1, 0, 0, 1}},
        {"past the top", false, {0, -600}, {0, -120}, {0, -600}, {1, 0, 0, 0, 1}},
        {"past the left edge", true, {0, 0}, {120, 0}, {0, 0}, {0, 0, 1, 0, 1}},
        {"past the right edge", true, {-600, 0}, {-120, 0}, {-600, 0}, {0, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScrollMotion m;
        m.setAxes(c.horizontal, !c.horizontal);
        m.setSizes({400, 400}, c.horizontal ? Size(1000, 400) : Size(400, 1000));
        m.jumpTo(c.start);
        m.beginDrag();
        // Four drags of 30 units make up the 120 unit pull, so a bounce announced per drag instead
        // of per pull would be counted more than once.
        for (int i = 0; i < 4; ++i)
            m.drag(c.pull * 0.25f);
        // Past the edge the content follows the finger at half speed.
        EXPECT_LT((m.position() - c.start).length(), c.pull.length());
        EXPECT_GT((m.position() - c.start).length(), 0);
        m.step(0.5f);  // the finger rests before lifting: no flick
        Totals totals;
        // The signals of the lift itself count too; leaving them out could miss a bounce that is
        // announced there.
        totals.add(m.endDrag());
        totals = runToRest(m, totals);
        EXPECT_EQ(totals.top, c.expected.top);
        EXPECT_EQ(totals.bottom, c.expected.bottom);
        EXPECT_EQ(totals.left, c.expected.left);
        EXPECT_EQ(totals.right, c.expected.right);
        EXPECT_EQ(totals.ended, 1);
        EXPECT_EQ(m.position(), c.rest);
    }
}

TEST(ScrollMotion, WithoutBounceADragStopsAtTheEdgeAndNothingBounces) {
    ScrollMotion m = verticalMotion();
    m.setBounceEnabled(false);
    m.jumpTo({0, -10});
    m.beginDrag();
    // Only 10 units remain before the edge, so an unlimited drag would end at 90. It has to stop
    // at 0.
    m.drag({0, 100});
    EXPECT_EQ(m.position(), Vec2(0, 0));
    m.step(0.5f);
    Totals totals;
    totals.add(m.endDrag());
    totals = runToRest(m, totals);
    EXPECT_EQ(totals.bottom, 0);
    EXPECT_EQ(totals.ended, 0);
}

TEST(ScrollMotion, AFlickGlidesOnAndEndsOnce) {
    ScrollMotion m = verticalMotion();
    m.jumpTo({0, -500});
    m.beginDrag();
    // Time passes before each move, so the finger has a speed: 10 units per 1/60 s, or 600 units a
    // second.
    for (int i = 0; i < 5; ++i) {
        m.step(kStep);
        m.drag({0, 10});
    }
    const float lifted = m.position().y;
    Totals totals;
    totals.add(m.endDrag());
    EXPECT_FALSE(m.isIdle());
    totals = runToRest(m, totals);
    EXPECT_GT(m.position().y, lifted + 20);
    EXPECT_EQ(totals.ended, 1);
    EXPECT_EQ(totals.bottom, 0);
}

TEST(ScrollMotion, AFlickIntoTheEdgeBouncesBackFromIt) {
    ScrollMotion m = verticalMotion();
    // Five moves of 6 bring the content from -40 to -10, still inside the range. It is the glide
    // after the lift that has to cross the edge, not the drag.
    m.jumpTo({0, -40});
    m.beginDrag();
    for (int i = 0; i < 5; ++i) {
        m.step(kStep);
        m.drag({0, 6});
    }
    Totals totals;
    totals.add(m.endDrag());
    totals = runToRest(m, totals);
    EXPECT_EQ(totals.bottom, 1);
    EXPECT_EQ(totals.ended, 1);
    EXPECT_EQ(m.position(), Vec2(0, 0));
}

TEST(ScrollMotion, AFingerThatStoppedBeforeLiftingDoesNotGlide) {
    ScrollMotion m = verticalMotion();
    m.jumpTo({0, -300});
    m.beginDrag();
    m.step(kStep);
    m.drag({0, 40});
    // The pause uses up the flick's speed, so the content stays where the finger left it: -300 +
    // 40 = -260.
    m.step(0.2f);
    m.endDrag();
    EXPECT_TRUE(m.isIdle());
    EXPECT_EQ(m.position(), Vec2(0, -260));
}

TEST(ScrollMotion, ATimedScrollArrivesExactlyWhenDueAndSaysSo) {
    for (bool attenuated : {false, true}) {
        SCOPED_TRACE(attenuated ? "eased" : "steady");
        ScrollMotion m = verticalMotion();
        m.scrollTo({0, 0}, 0.5f, attenuated);
        Totals totals;
        // 29 steps are about 0.483 s, just short of the 0.5 s due. Two more make about 0.517 s, so
        // float rounding at exactly step 30 cannot decide the result.
        for (int i = 0; i < 29; ++i)
            totals.add(m.step(kStep));
        EXPECT_EQ(totals.ended, 0);
        EXPECT_LT(m.position().y, 0);
        for (int i = 0; i < 2; ++i)
            totals.add(m.step(kStep));
        EXPECT_EQ(totals.ended, 1);
        EXPECT_EQ(m.position(), Vec2(0, 0));
        EXPECT_TRUE(m.isIdle());
    }
}

TEST(ScrollMotion, AFingerCatchesAMovingContentWithoutAnEndEvent) {
    ScrollMotion m = verticalMotion();
    m.scrollTo({0, 0}, 1.0f, false);
    m.step(0.25f);
    const Vec2 caught = m.position();
    m.beginDrag();
    Totals totals;
    totals.add(m.step(0.5f));
    EXPECT_EQ(m.position(), caught);
    EXPECT_EQ(totals.ended, 0);
}

TEST(ScrollMotion, AnAxisThatDoesNotScrollIgnoresTheFinger) {
    ScrollMotion m = verticalMotion();
    // The content is now wider than the view as well, so there is room to move sideways and only
    // the switched-off axis can hold x still.
    m.setSizes({300, 400}, {900, 1000});
    const Vec2 start = m.position();
    m.beginDrag();
    m.drag({-50, 0});
    EXPECT_EQ(m.position(), start);
}

}  // namespace
}  // namespace pelora
