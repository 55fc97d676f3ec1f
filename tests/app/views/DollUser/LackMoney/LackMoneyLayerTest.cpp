/*
 * Tests the dialog shown when coins run out, opened the way the app does it: a LACK_OF_MONEY
 * notification reaches the layer manager, which adds the dialog to the scene. The fixture places a
 * tap-counting room underneath to show that no touch gets through. Two of the buttons post a
 * notification that leads on to a payment screen, and the third only closes. The last test renders
 * the scene to a file and checks one pixel of the card.
 */
#include "src/app/views/DollUser/LackMoney/LackMoneyLayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/render/Renderer.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollManager/DollLayerManager.h"
#include "src/app/views/DollUser/DollUserScreens.h"
#include "tests/app/common/AppFixture.h"

namespace pelora::test {
namespace {

class LackMoneyLayerTest : public ::testing::Test, protected AppFixture {
  protected:
    LackMoneyLayerTest() {
        // The screens are registered before the manager exists and before any test posts the
        // notification that makes it open one.
        registerDollUserScreens(context.screens());
        manager = std::make_shared<DollLayerManager>(context);
        room = makeTapCountingScreen("roomStandIn", &roomTaps);
        room->setBackgroundColor({64, 140, 170});
        app.scene().addChild(room);
    }
    // The scene belongs to the base fixture and outlives the members declared here. Emptying it
    // first keeps the room, which holds a pointer to roomTaps, from outliving that counter.
    ~LackMoneyLayerTest() override { app.scene().removeAllChildren(); }

    // Finds the dialog by its type among the scene's children, since the notification returns
    // nothing. The wait gives it time to arrive; null means that none was opened.
    std::shared_ptr<Node> open() {
        context.notifications().postObserver("LACK_OF_MONEY");
        app.advance(0.6);
        for (const auto& child : app.scene().children()) {
            if (dynamic_cast<LackMoneyLayer*>(child.get()))
                return child;
        }
        return nullptr;
    }

    std::shared_ptr<DollLayerManager> manager;
    std::shared_ptr<Panel> room;
    int roomTaps = 0;
};

TEST_F(LackMoneyLayerTest, EachButtonClosesTheDialogAndTwoLeadOnSilently) {
    struct Case {
        const char* button;
        std::optional<std::string> posted;
    };
    const Case cases[] = {
        {"buyButton", "PAY_FOR_CHARGE"},
        {"payAnotherButton", "PAY_FOR_ANOTHER"},
        {"closeButton", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // The observers below write into this list by reference, so it holds the posts of one
        // round only.
        std::vector<std::string> posts;
        // Stand-ins for the screens the layer manager would open.
        for (const char* name : {"PAY_FOR_CHARGE", "PAY_FOR_ANOTHER"}) {
            context.notifications().addObserver(
                name, [&posts, name](const NotificationParam&) { posts.push_back(name); });
        }
        // Held weakly so that the check after the slide can tell whether the dialog was really
        // destroyed and not just hidden.
        std::weak_ptr<Node> dialog = open();
        ASSERT_FALSE(dialog.expired());
        app.tap(c.button);
        app.tap(c.button);  // a second tap during the slide changes nothing
        // Two taps, but at most one post: exactly one name for the buttons that lead on, none for
        // closeButton.
        EXPECT_EQ(posts,
                  c.posted ? std::vector<std::string>{*c.posted} : std::vector<std::string>{});
        app.advance(0.31);
        EXPECT_TRUE(dialog.expired());
        EXPECT_TRUE(native.effects().empty()) << "the dialog's buttons play no click";
        EXPECT_EQ(roomTaps, 0);
        // The layer manager's own handlers come back for the next round.
        manager = std::make_shared<DollLayerManager>(context);
    }
}

TEST_F(LackMoneyLayerTest, TheRoomTakesNoTouchesWhileTheDialogShows) {
    // Both taps are aimed at the room, near the two ends of the 1334-high screen.
    open();
    app.tapAt({40, 40});
    app.tapAt({375, 1300});
    EXPECT_EQ(roomTaps, 0);
}

TEST_F(LackMoneyLayerTest, TheDialogLooksLikeTheDesign) {
    ASSERT_TRUE(open());
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "LackMoney";
    std::filesystem::create_directories(folder);
    auto renderer = Renderer::createHeadless({750, 1334});
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "lack.png").string());
    TexturePtr frame = renderer->readFrame();
    // The middle column, with a y of 780 mirrored over the frame height: 1334 - 780 = 554. The
    // room's red of 64 and blue of 170 are both far below 240, so the bare room could not pass.
    const Color4B card = frame->pixelAt(375, 1334 - 780);
    EXPECT_GT(card.r, 240);
    EXPECT_GT(card.b, 240);
}

}  // namespace
}  // namespace pelora::test
