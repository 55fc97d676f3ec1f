/*
 * Runs the settings screen as the user centre opens it and checks its switches, its sub-pages and
 * the ways it closes. A switch writes a stored preference that the desktop sound layer reads for
 * itself, so the sound tests look at both. A sub-page goes through the phases Opening, Open and
 * Closing and back to Menu while the content panel slides between 0 and -375, and a test must let
 * a slide of about 0.2 s finish before it checks the screen at rest. The switch states and the
 * entries on show are settled at creation, so preferences and build numbers come first.
 */
#include "src/app/views/DollSetting/Setting/SettingLayer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/views/DollMain/MainLayer/MainLayer.h"
#include "src/app/views/DollMain/Result/ResultLayer.h"
#include "tests/app/views/DollSetting/SettingApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;
using Phase = setting::SubPageState::Phase;

// The lobby's own loop, as the build generates it.
constexpr std::string_view kMusic = kLobbyMusic;

class SettingLayerTest : public ::testing::Test, protected SettingApp {
  protected:
    SettingLayerTest() {
        // The installed build and the newest one the server knows: not a newer build.
        setClientVersion(50);
        preferences->setString("NEW_BUILD_VERSION", "100");
    }

    // The button is looked up inside its row because both switch rows have one called showButton.
    bool bright(const char* panel) {
        auto row = seekWidgetByName<Widget>(*settings, panel);
        return seekWidgetByName<Button>(row, "showButton")->isBright();
    }
    // Reads the node's own visible flag. The name must exist in the layout, as the found node is
    // used directly.
    bool shown(const char* name) { return WidgetLookup::findNode(*settings, name)->isVisible(); }
    std::string title() { return seekWidgetByName<Text>(*settings, "titleText")->string(); }
    // 0 when the menu is in view and -375 when a sub-page is.
    float contentX() { return seekWidgetByName<Widget>(*settings, "contentPanel")->positionX(); }
    // The phase alone does not prove that the screen has been put back, so the title, the two
    // buttons and the panel's position must agree with it.
    bool onMenu() {
        return settings->phase() == Phase::Menu && title() == "设置" && shown("exitButton") &&
               !shown("backButton") && contentX() == 0;
    }

    std::shared_ptr<SettingLayer> settings;
};

TEST_F(SettingLayerTest, TheUserCentreOpensItOnTopAndRisesWithItAndItLeavesDownwards) {
    settings = openSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->parent(), userCentre.get());
    EXPECT_FLOAT_EQ(userCentre->positionY(), 0);
    EXPECT_TRUE(onMenu());
    // The widget names are no guide to the texts: restoreText shows the invitation and addressText
    // the recharge entry.
    const std::vector<std::pair<const char*, const char*>> labels = {
        {"musicText", "音乐"},       {"effectText", "音效"}, {"aboutText", "关于"},
        {"suggestText", "投诉建议"}, {"qaText", "常见问题"}, {"inviteText", "福利码"},
        {"restoreText", "邀请好友"}, {"addressText", "充值"}};
    for (const auto& [label, text] : labels)
        EXPECT_EQ(seekWidgetByName<Text>(*settings, label)->string(), text) << label;
    EXPECT_TRUE(context.notifications().hasObserver("CLOSE_SETTING"));

    app.tap("exitPanel");
    EXPECT_EQ(native.effects().size(), 2u) << "the settings button's click and this one";
    // One frame lets the closing begin before the second tap.
    app.frame();
    app.tap("exitPanel");
    EXPECT_EQ(native.effects().size(), 2u) << "the screen on its way out takes no more taps";
    app.advance(0.15);
    // About halfway through the slide. The tolerance of a quarter of the window checks the
    // direction and rough progress without depending on the exact frame.
    EXPECT_NEAR(settings->positionY(), -kWinH / 2, kWinH * 0.25) << "it slides down";
    app.advance(0.2);
    EXPECT_EQ(settings->parent(), nullptr);
    EXPECT_EQ(userCentre->parent(), &app.scene()) << "the user centre stays open";
    // `settings` still owns the screen here, so the handler is removed when the screen leaves the
    // scene and not first when it is destroyed.
    EXPECT_FALSE(context.notifications().hasObserver("CLOSE_SETTING"));
}

TEST_F(SettingLayerTest, TheSwitchesShowWhatIsStoredAndAreBrightOnAFirstRun) {
    struct Case {
        // An empty value means that the switch has never been stored.
        std::optional<bool> music, effect;
    };
    const Case cases[] = {{std::nullopt, std::nullopt}, {false, true}, {true, false}};
    for (const Case& c : cases) {
        // In the failure message 0 and 1 are stored values and 2 means none, so 22 is the first
        // run.
        SCOPED_TRACE(std::to_string(c.music.value_or(2)) + std::to_string(c.effect.value_or(2)));
        preferences->remove("musicSwitcher");
        preferences->remove("effectSwitcher");
        if (c.music)
            preferences->setBool("musicSwitcher", *c.music);
        if (c.effect)
            preferences->setBool("effectSwitcher", *c.effect);
        // The screen is not put on a scene, so the switches must already have their state from
        // creation.
        settings = SettingLayer::create(context);
        EXPECT_EQ(bright("musicPanel"), c.music.value_or(true));
        EXPECT_EQ(bright("effectPanel"), c.effect.value_or(true));
        EXPECT_EQ(preferences->contains("musicSwitcher"), c.music.has_value())
            << "building the screen writes nothing";
    }
}

// What the desktop build hears: its sound layer reads the switches from the same store.
TEST_F(SettingLayerTest, MusicOffStoresFalseAndStopsTheMusicOnAgainStoresTrueAndPlaysNothing) {
    settings = openSettings();
    // Music has to be playing first, or stopping it could not be observed.
    context.native().playEffect(kMusic, true, true);
    ASSERT_TRUE(desktopSound().isMusicPlaying()) << "no dummy audio device";

    app.tap("musicPanel");
    EXPECT_TRUE(preferences->contains("musicSwitcher"));
    // The default is the opposite of the expected value, so a key that was never written fails the
    // check. The other reads of the switches below do the same.
    EXPECT_FALSE(preferences->getBool("musicSwitcher", true));
    EXPECT_FALSE(bright("musicPanel"));
    EXPECT_TRUE(bright("effectPanel"));
    EXPECT_EQ(native.stopMusicCount(), 1);
    EXPECT_FALSE(desktopSound().isMusicPlaying());

    // Music asked for while the switch is off stays silent; effects still play.
    const int started = desktopSound().startedCount();
    // The call goes straight to the native layer, past the settings screen, so it is the sound
    // layer's own reading of the switch that keeps the music silent.
    context.native().playEffect(kMusic, true, true);
    EXPECT_FALSE(desktopSound().isMusicPlaying());
    EXPECT_EQ(desktopSound().startedCount(), started);

    app.tap("musicPanel");
    EXPECT_TRUE(preferences->getBool("musicSwitcher", false));
    EXPECT_TRUE(bright("musicPanel"));
    EXPECT_EQ(native.stopMusicCount(), 1) << "switching on stops nothing";
    EXPECT_FALSE(desktopSound().isMusicPlaying()) << "and starts nothing";
    EXPECT_EQ(desktopSound().startedCount(), started + 1) << "only the click was heard";

    // Until something plays music again.
    context.native().playEffect(kMusic, true, true);
    EXPECT_TRUE(desktopSound().isMusicPlaying());
}

// The switches as the player hears them on the desktop: the real lobby under the user
// centre, its music and the result card's sounds played by the desktop's sound layer.
TEST_F(SettingLayerTest, TheSwitchesSilenceTheLobbyMusicAndTheGameSoundsUntilSwitchedOnAgain) {
    preferences->setString("DOLL_HOMEPAGE_MAIN", "[]");
    auto lobby = mainLayer::create(context);
    app.scene().addChild(lobby, 1);
    app.frame();
    DesktopSound& sound = desktopSound();
    // Checked first because, if the sound could not be found, the later checks for silence would
    // pass for the wrong reason.
    ASSERT_TRUE(sound.resolve(kLobbyMusic)) << "the lobby music was not generated";
    ASSERT_TRUE(sound.isMusicPlaying()) << "the lobby starts its music (dummy audio device)";

    settings = openSettings();
    app.tap("musicPanel");
    EXPECT_FALSE(sound.isMusicPlaying()) << "music off stops it at once";
    // Back from a room, the lobby asks for its music again: the switch keeps it silent.
    int started = sound.startedCount();
    // The lobby asks without regard to the switch; the unchanged count shows that the request was
    // dropped and not merely cut short.
    lobby->playBackgroundMusic();
    EXPECT_FALSE(sound.isMusicPlaying());
    EXPECT_EQ(sound.startedCount(), started);

    app.tap("effectPanel");  // its own click is still heard
    // Read again after the tap, so that the click just heard is not counted among the round's
    // sounds.
    started = sound.startedCount();
    // Making a card and adding it is enough to ask for its sound, so the card can be removed at
    // once and does not cover the settings for later taps.
    auto roundEnd = [&](bool win) {
        auto card = resultLayer::create(context, {}, win, 0);
        app.scene().addChild(card, 20);
        card->removeFromParent();
    };
    roundEnd(true);
    roundEnd(false);
    coinEffect(context);
    EXPECT_EQ(sound.startedCount(), started) << "effects off: no fanfare, no coins";

    app.tap("effectPanel");
    app.tap("musicPanel");
    EXPECT_FALSE(sound.isMusicPlaying()) << "music on starts nothing by itself";
    // Read after both taps, so their clicks are left out and the fanfare, the losing sound and the
    // coins add exactly three.
    started = sound.startedCount();
    for (std::string_view name : {kWinSound, kLoseSound, kCoinSound})
        ASSERT_TRUE(sound.resolve(name)) << name << " was not generated";
    roundEnd(true);
    roundEnd(false);
    coinEffect(context);
    EXPECT_EQ(sound.startedCount(), started + 3);
    lobby->playBackgroundMusic();
    EXPECT_TRUE(sound.isMusicPlaying());
}

TEST_F(SettingLayerTest, EffectsOffSilenceTheClicksAndLeaveTheMusicAlone) {
    settings = openSettings();
    context.native().playEffect(kMusic, true, true);
    // The click is played before the switch changes. The first tap is therefore heard and adds
    // one, the second comes while effects are off and adds none, and the third is heard again,
    // making two.
    const int started = desktopSound().startedCount();

    app.tap("effectPanel");  // its own click is heard, then effects are off
    EXPECT_FALSE(preferences->getBool("effectSwitcher", true));
    EXPECT_FALSE(bright("effectPanel"));
    EXPECT_EQ(desktopSound().startedCount(), started + 1);
    app.tap("effectPanel");  // silent, then on again
    EXPECT_TRUE(preferences->getBool("effectSwitcher", false));
    EXPECT_TRUE(bright("effectPanel"));
    EXPECT_EQ(desktopSound().startedCount(), started + 1);
    app.tap("effectPanel");
    EXPECT_EQ(desktopSound().startedCount(), started + 2);

    // The music was neither stopped nor restarted by the three taps on the other switch.
    EXPECT_EQ(native.stopMusicCount(), 0);
    EXPECT_TRUE(desktopSound().isMusicPlaying());
    EXPECT_TRUE(bright("musicPanel"));
}

TEST_F(SettingLayerTest, EachHelpEntrySlidesItsPageInUnderItsTitleAndTheTitleBarLeadsBack) {
    struct Case {
        const char* entry;
        const char* page;
        const char* title;
    };
    const Case cases[] = {{"aboutPanel", "AboutLayer", "关于"},
                          {"suggestPanel", "SuggestLayer", "投诉建议"},
                          {"qaPanel", "QALayer", "常见问题"}};
    settings = openSettings();
    // The cases share one screen, so each must end fully back on the menu or the next entry could
    // not be tapped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        app.tap(c.entry);
        ASSERT_TRUE(settings->subPage());
        EXPECT_EQ(settings->subPage()->name(), c.page);
        EXPECT_EQ(settings->subPage()->parent(), WidgetLookup::findNode(*settings, "secondPanel"));
        // The phase changes with the tap itself, before any time has passed.
        EXPECT_EQ(settings->phase(), Phase::Opening);
        EXPECT_EQ(title(), "设置") << "the title changes when the page has arrived";
        app.advance(0.1);
        EXPECT_LT(contentX(), 0);
        EXPECT_GT(contentX(), -375);
        // 0.1 + 0.11 = 0.21 s takes the page just past the end of its slide.
        app.advance(0.11);
        EXPECT_FLOAT_EQ(contentX(), -375);
        EXPECT_EQ(settings->phase(), Phase::Open);
        EXPECT_EQ(title(), c.title);
        EXPECT_FALSE(shown("exitButton"));
        EXPECT_TRUE(shown("backButton"));

        // A weak pointer, because a shared one would keep the page alive and hide whether the
        // screen had let go of it.
        std::weak_ptr<Node> page = settings->subPage();
        // The same title bar panel that closes the screen on the menu leads back from a sub-page.
        app.tap("exitPanel");
        EXPECT_EQ(settings->phase(), Phase::Closing);
        app.advance(0.21);
        EXPECT_TRUE(onMenu());
        EXPECT_TRUE(page.expired()) << "the page is destroyed on the way back";
        EXPECT_TRUE(WidgetLookup::findNode(*settings, "secondPanel")->children().empty());
        EXPECT_EQ(settings->parent(), userCentre.get()) << "the settings stay open";
    }
}

TEST_F(SettingLayerTest, OneSubPageAtATime) {
    settings = openSettings();
    app.tap("aboutPanel");
    auto about = settings->subPage();
    // While it slides in the screen takes no tap, and nothing else may open a page.
    app.advance(0.1);
    // This tap and the next are stopped as touches. The direct call after them bypasses the touch
    // handling, so the screen has to refuse it by its phase.
    app.tapAt({kWinW / 2, kWinH / 2});
    app.tap("qaPanel");
    settings->loadNewLayerHorizontal(Node::create(), "别的");
    EXPECT_EQ(settings->subPage(), about);
    EXPECT_EQ(WidgetLookup::findNode(*settings, "secondPanel")->children().size(), 1u);
    app.advance(0.15);
    EXPECT_EQ(title(), "关于");
    // The questions entry reports events when it is tapped, so an empty list proves that the tap
    // never reached it.
    EXPECT_EQ(native.analyticsEvents().size(), 0u) << "the covered questions entry did nothing";

    // Nor once it is there, nor without a page; a page without a title is under "设置".
    settings->loadNewLayerHorizontal(Node::create(), "别的");
    EXPECT_EQ(settings->subPage(), about);
    // On a sub-page this goes back to the menu and leaves the settings open; the slide must end
    // before another page can be loaded.
    settings->closeSettingView();
    app.advance(0.25);
    // A null page is refused before anything changes, so the phase stays at Menu and no slide
    // starts.
    settings->loadNewLayerHorizontal(nullptr, "空");
    EXPECT_EQ(settings->phase(), Phase::Menu);
    settings->loadNewLayerHorizontal(Node::create());
    app.advance(0.25);
    EXPECT_EQ(title(), "设置");
    // With the default title the text is the same as the menu's, so the back button is what shows
    // that a page is open.
    EXPECT_TRUE(shown("backButton"));
}

TEST_F(SettingLayerTest, CloseSettingReturnsFromASubPageAndClosesTheMenu) {
    settings = openSettings();
    app.tap("suggestPanel");
    app.advance(0.1);
    // Posted while the page still comes in: it turns round and goes.
    context.notifications().postObserver("CLOSE_SETTING");
    EXPECT_EQ(settings->phase(), Phase::Closing);
    // During Closing the post is ignored. If it were taken as a close on the menu, the whole
    // screen would go before its page had left.
    context.notifications().postObserver("CLOSE_SETTING");
    EXPECT_EQ(settings->parent(), userCentre.get()) << "a second post on the way back waits";
    // The page was only half in when it turned round, and 0.21 s covers a full slide, so it is
    // surely back.
    app.advance(0.21);
    EXPECT_TRUE(onMenu());
    EXPECT_EQ(settings->parent(), userCentre.get());

    // Now the same from a page that has come to rest, where the post again closes only the page.
    app.tap("qaPanel");
    app.advance(0.25);
    context.notifications().postObserver("CLOSE_SETTING");
    app.advance(0.21);
    EXPECT_TRUE(onMenu());
    EXPECT_EQ(settings->parent(), userCentre.get());

    context.notifications().postObserver("CLOSE_SETTING");
    app.advance(0.31);
    EXPECT_EQ(settings->parent(), nullptr) << "on the menu the whole screen goes";
    EXPECT_FALSE(context.notifications().hasObserver("CLOSE_SETTING"));
}

TEST_F(SettingLayerTest, ItsCloseHandlerGoesWithItUnlessAnotherScreenHasTakenTheName) {
    settings = openSettings();
    // Stands for another screen that registers the same name while the settings are still open.
    auto other = Node::create();
    int heard = 0;
    context.notifications().addObserver("CLOSE_SETTING", other,
                                        [&heard](const NotificationParam&) { ++heard; });
    app.tap("exitPanel");
    app.advance(0.31);
    ASSERT_EQ(settings->parent(), nullptr);
    // The screen is now destroyed as well as closed, so neither step may remove a registration
    // that belongs to another node.
    settings.reset();
    context.notifications().postObserver("CLOSE_SETTING");
    EXPECT_EQ(heard, 1);
}

TEST_F(SettingLayerTest, ASlideThatOutlivesTheScreenReachesNothing) {
    settings = openSettings();
    app.tap("qaPanel");
    std::weak_ptr<Node> weak = settings;
    // The order does not matter, but all three owners must let go: this pointer, the scene through
    // the user centre, and the fixture's pointer to the user centre.
    settings.reset();
    userCentre->removeFromParent();
    userCentre.reset();
    // Longer than the slide, so its end would have been reached while the screen no longer exists.
    app.advance(0.5);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(context.notifications().hasObserver("CLOSE_SETTING"));
    context.notifications().postObserver("CLOSE_SETTING");
}

TEST_F(SettingLayerTest, ANewerBuildHasNoWelfareCodeInvitationOrRechargeEntry) {
    struct Case {
        const char* installed;
        const char* newest;
        bool shownEntries;
    };
    // The entries are hidden only if the installed number is greater than the known newest one, as
    // 101 is against 100. Equal or older builds keep them, and so does an empty newest number,
    // which gives nothing to compare with.
    const Case cases[] = {
        {"101", "100", false}, {"100", "100", true}, {"50", "100", true}, {"101", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " vs " + c.newest);
        setClientVersion(c.installed);
        preferences->setString("NEW_BUILD_VERSION", c.newest);
        // Created anew for each case, as the build numbers are compared while the screen is being
        // built.
        settings = SettingLayer::create(context);
        for (const char* name : {"otherBg_0", "InviteCode", "restorePanel", "address"})
            EXPECT_EQ(shown(name), c.shownEntries) << name;
        for (const char* name : {"musicPanel", "effectPanel", "aboutPanel", "suggestPanel",
                                 "qaPanel", "titleText", "exitPanel"})
            EXPECT_TRUE(shown(name)) << name;
    }
}

// The welfare codes are under "InviteCode" and the invitation under "restorePanel".
TEST_F(SettingLayerTest, TheCodeEntriesOpenTheirScreensOverTheSettingsCrossedAsTheMenuWiresThem) {
    // Each screen counts its own taps, which tells a guarded touch from one that reached the new
    // screen.
    int promTaps = 0, inviteTaps = 0;
    context.screens().add("PromCodeLayer", [&promTaps](AppContext&) {
        return makeTapCountingScreen("PromCodeLayer", &promTaps);
    });
    context.screens().add("InvFriendLayer", [&inviteTaps](AppContext&) {
        return makeTapCountingScreen("InvFriendLayer", &inviteTaps);
    });
    settings = openSettings();
    struct Case {
        const char* entry;
        const char* screen;
        int* taps;
    };
    const Case cases[] = {{"InviteCode", "PromCodeLayer", &promTaps},
                          {"restorePanel", "InvFriendLayer", &inviteTaps}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The tap opens the screen as a child of the settings, not as a sub-page, so the phase
        // stays at Menu.
        app.tap(c.entry);
        auto screen = settings->getChildByName(c.screen);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->position(), Vec2(0, 0)) << "shown at once, covering the settings";
        app.frame();
        app.tapAt({kWinW / 2, kWinH / 2});
        EXPECT_EQ(*c.taps, 0) << "the settings' touches are guarded";
        // By now the guard over the settings has gone, and the same tap in the middle gets
        // through.
        app.advance(0.3);
        app.tapAt({kWinW / 2, kWinH / 2});
        EXPECT_EQ(*c.taps, 1);
        EXPECT_TRUE(onMenu()) << "the settings stay as they were";
        // The screen would otherwise cover the menu and take the tap meant for the next entry.
        screen->removeFromParent();
    }

    // A build without those screens: the entries only click.
    context.screens().add("PromCodeLayer", {});
    context.screens().add("InvFriendLayer", {});
    // Counted before the taps, so that either a screen or a touch cover added by them would show.
    const size_t children = settings->children().size();
    app.tap("InviteCode");
    app.tap("restorePanel");
    EXPECT_EQ(settings->children().size(), children) << "no screen and no touch cover";
    // The settings button, the two entries that opened screens and the two that opened none each
    // clicked once: 1 + 2 + 2 = 5. The taps in the middle of the window made no sound.
    EXPECT_EQ(native.effects().size(), 5u);
}

TEST_F(SettingLayerTest, TheRechargeEntryAndTheQuestionsEntryReportWhatTheyShould) {
    int charges = 0;
    // A plain counter listens for the post, so the entry is checked without a recharge screen
    // being opened.
    context.notifications().addObserver("PAY_FOR_CHARGE",
                                        [&charges](const NotificationParam&) { ++charges; });
    settings = openSettings();
    app.tap("address");
    EXPECT_EQ(charges, 1);

    app.tap("qaPanel");
    EXPECT_EQ(settings->subPage()->name(), "QALayer");
    // One tap reports two events in this order. They are compared as text, so the spaces around
    // the first one's colon count.
    EXPECT_EQ(native.analyticsEvents(), (std::vector<std::string>{R"({"eventId" : "ClickFAQ"})",
                                                                  R"({"eventId":"ClickFQ"})"}));
    EXPECT_EQ(traces.of("analytics").size(), 1u) << "ClickFQ goes to the native analytics only";
}

TEST_F(SettingLayerTest, Shots) {
    settings = openSettings();
    // The open screen would not notice this change, because the switches are read at creation;
    // hence it is removed and built again for the picture.
    preferences->setBool("effectSwitcher", false);
    settings->removeFromParent();
    settings = SettingLayer::create(context);
    userCentre->addChild(settings);
    app.advance(0.1);
    shot("SettingLayer");
    // 101 is above the stored 100, so the screen built next lacks the welfare code, invitation and
    // recharge entries.
    setClientVersion(101);
    settings->removeFromParent();
    settings = SettingLayer::create(context);
    userCentre->addChild(settings);
    app.advance(0.1);
    shot("SettingLayer-newer-build");
    app.tap("aboutPanel");
    // Stops about halfway through the slide, so that the menu and the page are both partly in
    // view.
    app.advance(0.1);
    shot("SettingLayer-sliding");
    app.advance(0.2);
    shot("AboutLayer");
    settings->closeSettingView();
    // The way back must be finished before the next entry is tapped, as no page opens during a
    // slide.
    app.advance(0.25);
    app.tap("qaPanel");
    app.advance(0.25);
    shot("QALayer");
}

}  // namespace
}  // namespace pelora::test
