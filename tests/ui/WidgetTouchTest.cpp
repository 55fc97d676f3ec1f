/*
 * Sends touches at screen points through a headless app and records which phases and clicks each
 * widget receives. The fixture holds one centred button with a Recorder attached, and tests about
 * dialogs or clipping add further widgets with their own. Hits are decided by what a widget covers
 * on screen, so scale, clipping and the enabled flags all matter. The last test leaves touches
 * aside and counts drawn frames after each change of a widget's looks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

// The listeners keep a pointer to this object, so it must stay at the same address and stay alive
// for as long as touches can reach the widget.
struct Recorder {
    std::vector<TouchEventType> phases;
    int clicks = 0;

    void attach(Widget& w) {
        w.addTouchEventListener([this](Widget&, TouchEventType t) { phases.push_back(t); });
        w.addClickEventListener([this](Widget&) { ++clicks; });
    }
};

using P = TouchEventType;

class WidgetTouch : public ::testing::Test {
  protected:
    WidgetTouch() {
        button = Button::create();
        button->setContentSize({200, 100});
        button->setPosition(300, 500);  // centred: covers x 200..400, y 450..550
        app.scene().addChild(button);
        rec.attach(*button);
    }

    test::HeadlessApp app;
    ButtonPtr button;
    Recorder rec;
};

TEST_F(WidgetTouch, ATapInsideIsBeganEndedAndOneClick) {
    app.tapAt({300, 500});
    EXPECT_EQ(rec.phases, (std::vector<P>{P::Began, P::Ended}));
    EXPECT_EQ(rec.clicks, 1);
}

TEST_F(WidgetTouch, ReleasedOutsideIsCanceledWithoutAClick) {
    app.touchBegan({300, 500});
    // x 600 is outside the button's 200..400, yet the button still gets the move: a touch belongs
    // to the widget it began on until it is lifted.
    app.touchMoved({600, 500});
    app.touchEnded({600, 500});
    EXPECT_EQ(rec.phases, (std::vector<P>{P::Began, P::Moved, P::Canceled}));
    EXPECT_EQ(rec.clicks, 0);
}

TEST_F(WidgetTouch, ATouchThatMissesTheWidgetReachesNothing) {
    app.tapAt({100, 500});
    EXPECT_TRUE(rec.phases.empty());
}

TEST_F(WidgetTouch, DisabledOrTouchDisabledButtonsTakeNoTouches) {
    button->setEnabled(false);
    // Disabling also dims the button, so its look follows from setEnabled() without a separate
    // call.
    EXPECT_FALSE(button->isBright());
    app.tapAt({300, 500});
    button->setEnabled(true);
    button->setTouchEnabled(false);
    app.tapAt({300, 500});
    EXPECT_TRUE(rec.phases.empty());
    EXPECT_EQ(rec.clicks, 0);
    // The same tap now clicks, which shows that the earlier ones failed because of the flags and
    // not because they missed.
    button->setTouchEnabled(true);
    app.tapAt({300, 500});
    EXPECT_EQ(rec.clicks, 1);
}

TEST_F(WidgetTouch, PressedZoomGrowsFromTheButtonsOwnScaleAndReturns) {
    // The pressed zoom adds a tenth of the button's own scale: 2 x 1.1 = 2.2. A zoom to a fixed
    // 1.1 would shrink this button, and a return to a fixed 1 would lose its size.
    button->setScale(2);
    app.touchBegan({300, 500});
    EXPECT_FLOAT_EQ(button->scaleX(), 2.2f);
    EXPECT_FLOAT_EQ(button->scaleY(), 2.2f);
    // Sliding off releases the zoom; sliding back presses again.
    app.touchMoved({700, 500});
    EXPECT_FLOAT_EQ(button->scaleX(), 2.0f);
    app.touchMoved({300, 500});
    EXPECT_FLOAT_EQ(button->scaleX(), 2.2f);
    app.touchEnded({300, 500});
    EXPECT_FLOAT_EQ(button->scaleX(), 2.0f);
    EXPECT_FLOAT_EQ(button->scaleY(), 2.0f);

    button->setPressedActionEnabled(false);
    app.touchBegan({300, 500});
    EXPECT_FLOAT_EQ(button->scaleX(), 2.0f);
    app.touchEnded({300, 500});
}

TEST_F(WidgetTouch, AWidgetScaledToNothingCannotBeHit) {
    // A dialog about to pop in stands at scale 0 until its first frame: it covers nothing,
    // whatever the point, its own corner included.
    auto dialog = Panel::create();
    dialog->setContentSize({750, 1334});
    dialog->setScale(0);
    app.scene().addChild(dialog);
    Recorder r;
    r.attach(*dialog);
    // Touches are switched on explicitly, so the scale of 0 is the only thing that can keep the
    // taps away.
    dialog->setTouchEnabled(true);
    // One flat axis is enough to cover nothing; x keeps its normal scale here.
    button->setScaleY(0);
    for (Vec2 at : {Vec2{0, 0}, Vec2{50, 50}, Vec2{300, 500}}) {
        app.tapAt(at);
    }
    EXPECT_TRUE(r.phases.empty());
    EXPECT_TRUE(rec.phases.empty());

    // At full scale the dialog takes the tap, so the silence before came from its scale.
    dialog->setScale(1);
    app.tapAt({50, 50});
    EXPECT_EQ(r.clicks, 1);
}

TEST_F(WidgetTouch, AClippingParentHidesWhatItCutsOff) {
    auto window = Panel::create();
    window->setContentSize({100, 100});
    window->setPosition(0, 0);
    window->setClippingEnabled(true);
    app.scene().addChild(window);
    auto inside = Button::create();
    // The button spans x 0..200 but the window shows only 0..100. The tap at 150 is inside the
    // button and cut off, while the one at 50 is inside both.
    inside->setContentSize({200, 50});
    inside->setAnchorPoint({0, 0});
    inside->setPosition(0, 0);  // half of it sticks out of the window
    window->addChild(inside);
    Recorder r;
    r.attach(*inside);

    app.tapAt({150, 25});
    EXPECT_EQ(r.clicks, 0);
    app.tapAt({50, 25});
    EXPECT_EQ(r.clicks, 1);
}

TEST_F(WidgetTouch, AClickMayRemoveItsOwnScreen) {
    auto screen = Panel::create();
    app.scene().addChild(screen);
    auto closer = Button::create();
    closer->setContentSize({100, 100});
    closer->setPosition(100, 100);
    screen->addChild(closer);
    // The local pointers are dropped below, which leaves the scene as the screen's owner. The
    // click then removes the screen, and the button with it, while the button's own listener is
    // still running.
    std::weak_ptr<Node> gone = screen;
    closer->addClickEventListener([](Widget& w) { w.parent()->removeFromParent(); });
    closer.reset();
    screen.reset();
    app.tapAt({100, 100});
    app.frame();
    EXPECT_TRUE(gone.expired());
}

TEST(WidgetLooks, EachChangeOfHowAWidgetLooksDrawsOneFrame) {
    test::HeadlessApp app;
    int frames = 0;
    app.director().setRenderer([&](Scene&) { ++frames; });
    auto panel = Panel::create();
    auto image = ImageView::create("HudLayer/SuccessIcon.png");
    auto button = Button::create("HudLayer/SuccessIcon.png");
    auto text = Text::create("抓娃娃");
    for (const NodePtr& n : std::vector<NodePtr>{panel, image, button, text})
        app.scene().addChild(n);
    // Adding the widgets needs a frame of its own. Drawing it here keeps it out of the count for
    // the first change.
    app.frame();

    struct Change {
        const char* what;
        std::function<void()> apply;
        int frames;
    };
    // The order matters, because each change builds on the ones before it. The repeated background
    // expects 0 frames since the colour is already set, and so does the dimming, since disabling
    // the button has already dimmed it.
    const Change changes[] = {
        {"a background",
         [&] {
             panel->setBackgroundColor({10, 20, 30});
         },
         1},
        {"the same background",
         [&] {
             panel->setBackgroundColor({10, 20, 30});
         },
         0},
        {"its opacity", [&] { panel->setBackgroundOpacity(128); }, 1},
        {"clipping", [&] { panel->setClippingEnabled(true); }, 1},
        {"no background", [&] { panel->clearBackgroundColor(); }, 1},
        {"a picture", [&] { image->loadTexture("HudLayer/FailIcon.png"); }, 1},
        {"a button's picture", [&] { button->loadTextureNormal("HudLayer/FailIcon.png"); }, 1},
        {"a pressed picture", [&] { button->loadTexturePressed("HudLayer/SuccessIcon.png"); }, 1},
        {"disabled", [&] { button->setEnabled(false); }, 1},
        {"dimmed as it was", [&] { button->setBright(false); }, 0},
        {"a title", [&] { button->setTitleText("开始"); }, 1},
        {"text", [&] { text->setString("抓娃娃 2/次"); }, 1},
        {"text colour",
         [&] {
             text->setTextColor({0, 200, 0});
         },
         1},
    };
    for (const Change& c : changes) {
        frames = 0;
        c.apply();
        // Runs well past one frame, so a change that keeps asking for redraws counts more than 1
        // and fails, just as one that asks for none counts 0.
        app.advance(0.2);
        EXPECT_EQ(frames, c.frames) << c.what;
    }
}

}  // namespace
}  // namespace pelora
