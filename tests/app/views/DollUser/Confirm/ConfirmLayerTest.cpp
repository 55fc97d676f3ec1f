/*
 * Runs ConfirmLayer over a screen that counts its taps, which shows both how the dialog moves and
 * that it keeps touches to itself. Each test opens the dialog with its message, lets the clock run
 * until the card has landed, and then reads positions or taps. The dialog is added as a child of
 * the counting screen, so a tap that got past it would show up in the count. Closing takes time:
 * the card moves down first and the dialog leaves its parent afterwards.
 */
#include "src/app/views/DollUser/Confirm/ConfirmLayer.h"

#include <gtest/gtest.h>

#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/views/DollUser/UserGroupApp.h"

namespace pelora::test {
namespace {

class ConfirmLayerTest : public ::testing::Test, protected UserGroupApp {
  protected:
    ConfirmLayerTest() {
        behind = makeTapCountingScreen("behind", &tapsBehind);
        app.scene().addChild(behind);
    }
    std::shared_ptr<ConfirmLayer> open(const std::string& text) {
        auto dialog = ConfirmLayer::create(context, text);
        behind->addChild(dialog);
        return dialog;
    }
    Node& card(Node& dialog) { return *seekWidgetByName<Widget>(dialog, "basePanel"); }

    std::shared_ptr<Panel> behind;
    int tapsBehind = 0;
};

TEST_F(ConfirmLayerTest, TheCardDropsFromTheTopEdgeWithTheMessage) {
    auto dialog = open("恭喜获得30游戏币");
    EXPECT_EQ(seekWidgetByName<Text>(*dialog, "name")->string(), "恭喜获得30游戏币");
    const MainDataManager& theme = context.mainDataManager();
    EXPECT_EQ(seekWidgetByName<Text>(*dialog, "name")->textColor(),
              theme.colorFromViewInfo("contentTextColor", "ConfirmLayer"));
    EXPECT_EQ(seekWidgetByName<Button>(*dialog, "GetButton")->titleColor(),
              theme.colorFromViewInfo("buttonTextColor", "ConfirmLayer"));
    EXPECT_FLOAT_EQ(card(*dialog).position().y, 667);
    app.advance(0.3);
    EXPECT_FLOAT_EQ(card(*dialog).position().y, 345);
    EXPECT_FLOAT_EQ(card(*dialog).position().x, 187.5);
    shot("Confirm", "dialog.png");
}

// Calling close() straight after the tap stands for a second request during the exit. The single
// click in the effects list shows that it adds no second sound.
TEST_F(ConfirmLayerTest, ItsButtonSendsItDownOnceAndNothingBehindIsTouched) {
    auto dialog = open("恭喜获得30游戏币");
    app.advance(0.3);
    app.tapAt({40, 1300});  // beside the card, over the screen behind
    EXPECT_EQ(tapsBehind, 0);

    app.tap("GetButton");
    dialog->close();
    // Halfway through the exit the card is already below its resting 345 but the dialog is still
    // attached. By 0.35 s in all it has been removed.
    app.advance(0.15);
    EXPECT_LT(card(*dialog).position().y, 345);
    EXPECT_NE(dialog->parent(), nullptr);
    app.advance(0.2);
    EXPECT_EQ(dialog->parent(), nullptr);
    ASSERT_EQ(native.effects().size(), 1u);  // the click, once

    // The same point that was swallowed before now reaches the screen behind, so the earlier zero
    // was the dialog's doing and not a missed spot.
    app.tapAt({40, 1300});
    EXPECT_EQ(tapsBehind, 1);
}

}  // namespace
}  // namespace pelora::test
