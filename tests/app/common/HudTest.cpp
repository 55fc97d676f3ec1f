/*
 * Checks the toast and loading overlays that the helpers put on the running scene. Each test shows
 * an overlay, advances the headless clock to just before and just after a step of its schedule,
 * and looks at its opacity or whether it still hangs on the scene. The returned pointer keeps the
 * node alive after removal, so its state can be read at any time.
 */
#include <gtest/gtest.h>

#include "platform/scene/Scene.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/CommonHelpers.h"
#include "tests/app/common/AppFixture.h"

namespace pelora {
namespace {

class HudTest : public ::testing::Test, protected test::AppFixture {
  protected:
    // Comparing the parent tells whether the overlay is still shown; the pointer itself stays
    // valid after the overlay has left the scene.
    bool onScene(const std::shared_ptr<Node>& node) { return node->parent() == &app.scene(); }
    std::string tipOf(const std::shared_ptr<Node>& hud) {
        return seekWidgetByName<Text>(hud, "Text_Tip")->string();
    }
    std::string iconOf(const std::shared_ptr<Node>& hud) {
        return seekWidgetByName<ImageView>(hud, "Image_Icon")->pictureName();
    }
};

TEST_F(HudTest, ToastFadesInStaysFadesOutAndIsGoneAt2Point8Seconds) {
    auto hud = showHud(context, "登录成功", "SUCCESS");
    ASSERT_TRUE(hud);
    EXPECT_TRUE(onScene(hud));
    EXPECT_EQ(hud->localZOrder(), 99999);
    EXPECT_EQ(hud->opacity(), 0);
    EXPECT_EQ(tipOf(hud), "登录成功");
    app.advance(0.4);
    EXPECT_EQ(hud->opacity(), 255);
    app.advance(2.0);
    EXPECT_EQ(hud->opacity(), 255);
    app.advance(0.39);
    EXPECT_TRUE(onScene(hud));
    EXPECT_LT(hud->opacity(), 20);
    app.advance(0.01);
    EXPECT_FALSE(onScene(hud));
    EXPECT_EQ(traces.of("toast").at(0),
              (nlohmann::ordered_json{{"text", "登录成功"}, {"type", "SUCCESS"}}));
}

TEST_F(HudTest, ToastPanelIsCentredInTheWindowAndScaledByTwo) {
    auto hud = showHud(context, "x", "MESSAGE");
    auto panel = seekWidgetByName<Widget>(hud, "Panel_1");
    const Rect box = panel->worldBoundingBox();
    // The window is 750 by 1334, so its centre is (375, 667). The box is measured in world
    // coordinates, which include the scale.
    EXPECT_FLOAT_EQ(box.origin.x + box.size.width / 2, 375);
    EXPECT_FLOAT_EQ(box.origin.y + box.size.height / 2, 667);
    EXPECT_FLOAT_EQ(box.size.width, panel->contentSize().width * 2);
}

TEST_F(HudTest, IconFollowsTheType) {
    // Matching is exact and case-sensitive: the empty type and the lower-case "success" both fall
    // back to the message icon.
    const std::pair<const char*, const char*> cases[] = {
        {"SUCCESS", "HudLayer/SuccessIcon.png"}, {"FAILURE", "HudLayer/FailIcon.png"},
        {"MESSAGE", "HudLayer/MessageIcon.png"}, {"", "HudLayer/MessageIcon.png"},
        {"success", "HudLayer/MessageIcon.png"},
    };
    for (const auto& [type, icon] : cases)
        EXPECT_EQ(iconOf(showHud(context, "t", type)), icon);
}

TEST_F(HudTest, OverlappingToastsKeepTheirOwnSchedules) {
    auto first = showHud(context, "一", "MESSAGE");
    app.advance(1.0);
    auto second = showHud(context, "二", "FAILURE");
    // The clock stands at 1.4 s, with the first toast in its steady part and the second just at
    // the end of its fade in.
    app.advance(0.4);
    EXPECT_TRUE(onScene(first));
    EXPECT_TRUE(onScene(second));
    EXPECT_EQ(first->opacity(), 255);
    EXPECT_EQ(second->opacity(), 255);
    EXPECT_EQ(seekWidgetByName<Widget>(first, "Panel_1")->worldBoundingBox(),
              seekWidgetByName<Widget>(second, "Panel_1")->worldBoundingBox());
    app.advance(1.4);  // 2.8 s after the first
    EXPECT_FALSE(onScene(first));
    EXPECT_TRUE(onScene(second));
    app.advance(1.0);  // 2.8 s after the second
    EXPECT_FALSE(onScene(second));
}

TEST_F(HudTest, ToastDoesNotBlockTouches) {
    showHud(context, "x", "MESSAGE");
    // By now the toast is fully shown. The screen sits far below it at order 10, so the tap counts
    // only if the toast lets it through.
    app.advance(0.5);
    int taps = 0;
    auto screen = Panel::create();
    screen->setContentSize({750, 1334});
    screen->setTouchEnabled(true);
    screen->addClickEventListener([&](Widget&) { ++taps; });
    app.scene().addChild(screen, 10);
    app.tapAt({375, 667});
    EXPECT_EQ(taps, 1);
}

TEST_F(HudTest, NothingWithoutARunningScene) {
    // Without a scene there is nothing to attach to, so both calls return null, hiding does
    // nothing, and no toast is traced.
    app.director().runWithScene(nullptr);
    EXPECT_EQ(showHud(context, "x", "SUCCESS"), nullptr);
    EXPECT_EQ(showLoading(context), nullptr);
    hideLoading(context);
    EXPECT_TRUE(traces.of("toast").empty());
}

TEST_F(HudTest, LoadingTurnsAndIsGoneAfter1Point1SecondsSoALateHideFindsNothing) {
    auto loading = showLoading(context);
    ASSERT_TRUE(loading);
    // The overlay carries a fixed tag, by which it can be found again on the scene without a
    // pointer to it.
    EXPECT_EQ(app.scene().getChildByTag(1046), loading);
    EXPECT_EQ(loading->localZOrder(), 99999);
    EXPECT_EQ(tipOf(loading), "Loading...");
    EXPECT_EQ(iconOf(loading), "HudLayer/LoadingIcon.png");
    auto icon = seekWidgetByName<ImageView>(loading, "Image_Icon");
    app.advance(0.25);
    // A quarter turn in 0.25 s means one full turn a second.
    EXPECT_FLOAT_EQ(icon->rotation(), 90);
    // This makes 1.09 s in total, one hundredth before the overlay goes.
    app.advance(0.84);
    EXPECT_TRUE(onScene(loading));
    app.advance(0.01);
    EXPECT_FALSE(onScene(loading));
    app.advance(0.9);
    hideLoading(context);  // two seconds in: nothing to hide, nothing happens
    EXPECT_EQ(app.scene().getChildByTag(1046), nullptr);
}

TEST_F(HudTest, HideStopsTheScheduleAndFadesOutOverPoint4Seconds) {
    auto loading = showLoading(context, "请稍候");
    EXPECT_EQ(tipOf(loading), "请稍候");
    app.advance(0.5);  // fully shown, staying
    hideLoading(context);
    // Halfway through the 0.4 s fade the opacity is near 127, hence the range from 100 to 160.
    app.advance(0.2);
    EXPECT_GT(loading->opacity(), 100);
    EXPECT_LT(loading->opacity(), 160);
    app.advance(0.19);
    EXPECT_TRUE(onScene(loading));
    // The overlay goes 0.9 s after it was shown, before the 1.1 s of its own schedule, so the
    // removal comes from the hide.
    app.advance(0.01);
    EXPECT_FALSE(onScene(loading));
}

}  // namespace
}  // namespace pelora
