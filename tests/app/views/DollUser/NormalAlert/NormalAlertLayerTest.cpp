/*
 * Tests the alert that asks before leaving, made through the screen registry with a text and a
 * confirm callback. The fixture puts it above a tap-counting room and records how often the
 * callback ran and whether the dialog was still attached at that moment. GetButton confirms, while
 * the other two buttons only close. The order is the main rule: the dialog leaves its parent first
 * and the callback runs after that, once at most.
 */
#include "src/app/views/DollUser/NormalAlert/NormalAlertLayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/render/Renderer.h"
#include "platform/ui/Button.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/ScreenRegistry.h"
#include "src/app/views/DollUser/DollUserScreens.h"
#include "tests/app/common/AppFixture.h"

namespace pelora::test {
namespace {

constexpr const char* kLeaveText = "抓取还没有完全结束，你确定要退出吗？";

class NormalAlertLayerTest : public ::testing::Test, protected AppFixture {
  protected:
    NormalAlertLayerTest() {
        registerDollUserScreens(context.screens());
        screen = makeTapCountingScreen("roomStandIn", &screenTaps);
        screen->setBackgroundColor({64, 140, 170});
        app.scene().addChild(screen);
    }

    // Opened over the stand-in screen as the room opens it, through the registry.
    std::shared_ptr<Node> open() {
        // The callback reads the dialog through the member, which is set by the time a button can
        // be pressed. It captures only the fixture, so the dialog isn't kept alive by its own
        // callback.
        dialog = context.screens().makeDialog("NormalAlertLayer", context, kLeaveText, [this] {
            ++confirmed;
            stillShownAtConfirm = dialog->parent() != nullptr;
        });
        // The registry returns null for a name it doesn't know, so the result is checked before it
        // is added.
        if (dialog)
            screen->addChild(dialog, 999);
        app.advance(0.4);
        return dialog;
    }
    // Counts click sounds only, so other effects don't disturb the comparison.
    size_t clicks() const {
        size_t count = 0;
        for (const auto& effect : native.effects())
            count += effect.path == kClickButtonSound ? 1 : 0;
        return count;
    }

    std::shared_ptr<Panel> screen;
    int screenTaps = 0;
    std::shared_ptr<Node> dialog;
    int confirmed = 0;
    // Starts as true, so it turns false only if the callback ran with the dialog already detached.
    bool stillShownAtConfirm = true;
};

TEST_F(NormalAlertLayerTest, LayoutHoldsEveryNameTheDialogLooksUp) {
    using Check = std::function<bool(Node&, const std::string&)>;
    // Makes a check for one widget type. The null pointer argument just tells the compiler which T
    // to use and is never read.
    auto is = []<class T>(T*) -> Check {
        return [](Node& root, const std::string& name) {
            return findWidgetByName<T>(root, name) != nullptr;
        };
    };
    const std::pair<const char*, Check> names[] = {
        {"basePanel", is((Panel*)nullptr)},      {"name", is((Text*)nullptr)},
        {"GetButton", is((Button*)nullptr)},     {"closeButton", is((Button*)nullptr)},
        {"DepositButton", is((Button*)nullptr)},
    };
    // Loaded through the dialog's own constant, so the test follows if the layout name changes.
    WidgetPtr root = context.loadLayout(NormalAlertLayer::kLayout);
    for (const auto& [name, check] : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(check(*root, name));
    }
}

TEST_F(NormalAlertLayerTest, TheRegistryMakesTheDialogWithItsText) {
    ASSERT_TRUE(open());
    EXPECT_NE(dynamic_cast<NormalAlertLayer*>(dialog.get()), nullptr);
    EXPECT_EQ(seekWidgetByName<Text>(*dialog, "name")->string(), kLeaveText);
    // An unknown name gives null instead of a dialog, and open() relies on that.
    EXPECT_EQ(context.screens().makeDialog("NoSuchDialog", context, "x", [] {}), nullptr);
}

TEST_F(NormalAlertLayerTest, ConfirmRunsTheCallbackAfterClosingAndTheOthersOnlyClose) {
    struct Case {
        const char* button;
        int confirmed;
    };
    const Case cases[] = {{"GetButton", 1}, {"closeButton", 0}, {"DepositButton", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        confirmed = 0;
        stillShownAtConfirm = true;
        // Sounds add up over the cases, so each one compares with the count before its own tap:
        // one click more, whichever button it was.
        const size_t clicksBefore = clicks();
        open();
        std::weak_ptr<Node> weak = dialog;
        app.tap(c.button);
        EXPECT_EQ(confirmed, c.confirmed);
        if (c.confirmed) {
            EXPECT_FALSE(stillShownAtConfirm) << "the dialog is gone before the opener acts";
        }
        // Checked with no further time passed in the test: closing takes effect with the tap.
        EXPECT_EQ(dialog->parent(), nullptr);
        EXPECT_EQ(clicks(), clicksBefore + 1);
        // Gives up the fixture's reference. If the weak pointer then expires, nothing else was
        // holding the dialog.
        dialog.reset();
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(screenTaps, 0);
    }
}

// Calls the methods directly, since a closed dialog can't be tapped. After the first confirm(), a
// second one and a close() must neither run the callback nor play a click.
TEST_F(NormalAlertLayerTest, ConfirmingTwiceRunsTheCallbackOnce) {
    open();
    auto& alert = dynamic_cast<NormalAlertLayer&>(*dialog);
    alert.confirm();
    alert.confirm();
    alert.close();
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(clicks(), 1u);
}

TEST_F(NormalAlertLayerTest, TheScreenBehindTakesNoTouchesWhileItShows) {
    open();
    app.tapAt({40, 40});
    app.tapAt({375, 1200});
    EXPECT_EQ(screenTaps, 0);
    // Taps beside the card are swallowed but don't dismiss the dialog, and they don't count as a
    // confirmation.
    EXPECT_NE(dialog->parent(), nullptr);
    EXPECT_EQ(confirmed, 0);
}

// A shot over a stand-in for the room, kept for people to look at.
TEST_F(NormalAlertLayerTest, TheDialogLooksLikeTheDesign) {
    open();
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "NormalAlert";
    std::filesystem::create_directories(folder);
    auto renderer = Renderer::createHeadless({750, 1334});
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "leave.png").string());
    TexturePtr frame = renderer->readFrame();
    // The white card in the middle, the dimmed room around it.
    const Color4B card = frame->pixelAt(375, 1334 - 780);
    EXPECT_GT(card.r, 240);
    EXPECT_GT(card.b, 240);
    // The room is painted with a red of 64, so anything lower shows that the dialog darkens what
    // lies around the card.
    const Color4B around = frame->pixelAt(30, 100);
    EXPECT_LT(around.r, 64);
}

}  // namespace
}  // namespace pelora::test
