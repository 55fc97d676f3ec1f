/*
 * Checks how a post becomes a screen. The layer manager observes a set of names, finds the factory
 * registered for the matching screen type and puts what it makes on the running scene, under a
 * cover that swallows touches for half a second. The factories here return screens that count
 * their taps, so the counters tell whether a tap was swallowed, reached the new screen or fell
 * through to the lobby.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/scene/Scene.h"
#include "platform/ui/Panel.h"
#include "src/app/views/DollManager/DollLayerManager.h"
#include "tests/app/common/AppFixture.h"

namespace pelora {
namespace {

using test::kWinH;
using test::kWinW;
constexpr auto makeScreen = test::makeTapCountingScreen;

class LayerManagerTest : public ::testing::Test, protected test::AppFixture {
  protected:
    int chargeTaps = 0;
    int lobbyTaps = 0;
    // The charge screens in the order they were made; holding them here lets a test compare them
    // with the scene's children.
    std::vector<std::shared_ptr<Panel>> made;

    const Vec2 centre{kWinW / 2, kWinH / 2};

    void SetUp() override {
        // The lobby lies at z-order 1, below the 10 of opened screens, so it gets a tap only when
        // nothing above takes it.
        app.scene().addChild(makeScreen("mainLayer", &lobbyTaps), 1);
        context.setDollLayerManager(std::make_shared<DollLayerManager>(context));
        context.screens().add("chargeLayer", [this](AppContext&) {
            made.push_back(makeScreen("chargeLayer", &chargeTaps));
            return made.back();
        });
    }
};

TEST_F(LayerManagerTest, EachPostOpensANewScreenAndBlocksTouchesHalfASecond) {
    context.notifications().postObserver("PAY_FOR_CHARGE");
    ASSERT_EQ(made.size(), 1u) << "the screen exists when the post returns";
    app.advance(0.3);
    context.notifications().postObserver("PAY_FOR_CHARGE", "ignored parameter");
    ASSERT_EQ(made.size(), 2u);
    for (const auto& screen : made) {
        EXPECT_EQ(screen->parent(), &app.scene());
        EXPECT_EQ(screen->localZOrder(), 10);
    }
    // Both screens have the same z-order, so their order among the scene's children decides which
    // one is on top.
    const auto& order = app.scene().children();
    EXPECT_LT(std::find(order.begin(), order.end(), made[0]),
              std::find(order.begin(), order.end(), made[1]))
        << "the second opens on top of the first";
    const auto opened = traces.of("screen");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], (nlohmann::ordered_json{{"name", "chargeLayer"}, {"event", "open"}}));

    // A block timed from the first post alone would have ended by now. The second screen's half
    // second ends between this check and the next, at 0.49 + 0.02 = 0.51 s.
    app.advance(0.49);  // 0.79 s after the first, 0.49 s after the second
    app.tapAt(centre);
    EXPECT_EQ(chargeTaps + lobbyTaps, 0);
    app.advance(0.02);
    app.tapAt(centre);
    EXPECT_EQ(chargeTaps, 1);
    EXPECT_EQ(lobbyTaps, 0);
}

TEST_F(LayerManagerTest, RegistersEveryRowAndOpensOnlyKnownTypesWithAFactory) {
    for (const char* name : {"OPEN_PROM_CODE", "PAY_FOR_ANOTHER", "LACK_OF_MONEY", "PAY_FOR_CHARGE",
                             "INVITE_FRIEND", "OPEN_ACTION_RECORD", "OPEN_YIYUAN_VIEW"}) {
        EXPECT_TRUE(context.notifications().hasObserver(name)) << name;
    }
    // The native layer is given exactly these seven names and no others.
    EXPECT_EQ(native.observedNames().size(), 7u);

    const size_t before = app.scene().children().size();
    context.notifications().postObserver("LACK_OF_MONEY");  // no screen built yet
    EXPECT_EQ(context.dollLayerManager().openLayerWithType("roomLayer"), nullptr);
    EXPECT_EQ(context.dollLayerManager().openLayerWithType(""), nullptr);
    EXPECT_EQ(app.scene().children().size(), before) << "no screen and no cover either";
    // A cover left behind by one of the failed openings would swallow this tap.
    app.tapAt(centre);
    EXPECT_EQ(lobbyTaps, 1);
}

// A row whose screen is made for its opener gets the screen that named itself the row's
// opener, only while that screen stands on a scene; the row's other names are unaffected.
TEST_F(LayerManagerTest, ARowsScreenIsMadeForTheOpenerStandingOnTheScene) {
    std::vector<Node*> openers;
    // A factory registered this way is also given the opener, which is null when there is none to
    // use.
    context.screens().addForOpener("YiYuanLayer", [&](AppContext&, Node* opener) {
        openers.push_back(opener);
        return makeScreen("YiYuanLayer", &chargeTaps);
    });
    auto first = Node::create();
    auto second = Node::create();
    app.scene().addChild(first);
    app.scene().addChild(second);
    DollLayerManager& manager = context.dollLayerManager();

    context.notifications().postObserver("OPEN_YIYUAN_VIEW");
    manager.setOpener("OPEN_YIYUAN_VIEW", first);
    context.notifications().postObserver("OPEN_YIYUAN_VIEW");
    manager.setOpener("OPEN_YIYUAN_VIEW", second);
    context.notifications().postObserver("OPEN_YIYUAN_VIEW");
    second->removeFromParent();
    context.notifications().postObserver("OPEN_YIYUAN_VIEW");
    // One entry for each post: no opener set, the first node, the second in its place, then null
    // once the second has left the scene. The manager does not fall back to the first node, though
    // that is still on the scene.
    EXPECT_EQ(openers, (std::vector<Node*>{nullptr, first.get(), second.get(), nullptr}));
    EXPECT_EQ(manager.openerOf("PAY_FOR_CHARGE"), nullptr);
}

TEST_F(LayerManagerTest, NothingOpensWithoutARunningScene) {
    // A second app with no scene to run. Its context has its own native bridge and director, so
    // nothing registered here mixes with the fixture's.
    test::HeadlessApp bare;
    bare.director().runWithScene(nullptr);
    RecordingNativeBridge otherNative;
    AppContext other({*preferences, files, otherNative, bare.director()});
    other.screens().add("chargeLayer", [this](AppContext&) {
        made.push_back(makeScreen("chargeLayer", &chargeTaps));
        return made.back();
    });
    DollLayerManager manager(other);
    EXPECT_EQ(manager.openLayerWithType("chargeLayer"), nullptr);
    // The factory was not run at all, so the lack of a scene is noticed before a screen is built.
    EXPECT_TRUE(made.empty());
}

}  // namespace
}  // namespace pelora
