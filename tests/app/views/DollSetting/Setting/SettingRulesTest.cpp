/*
 * Checks two pieces of the settings' logic without any scene: on/off switches kept in preferences,
 * and the state machine behind the sliding sub-page. The switch test uses in-memory preferences
 * and compares what a toggle answers with what was stored. The state test drives a fresh
 * SubPageState into each of its four phases, compares what it allows there with a table, and then
 * plays an arrival that comes after the way back has begun.
 */
#include "src/app/views/DollSetting/Setting/SettingRules.h"

#include <gtest/gtest.h>

#include "platform/storage/Preferences.h"

namespace pelora::setting {
namespace {

using Phase = SubPageState::Phase;
using TitleAction = SubPageState::TitleAction;

TEST(SettingSwitches, AreOnUntilTurnedOffAndEachToggleIsStored) {
    auto preferences = Preferences::inMemory();
    EXPECT_TRUE(switchIsOn(*preferences, kMusicSwitcher));
    EXPECT_FALSE(toggleSwitch(*preferences, kMusicSwitcher));
    // The fallback is the opposite of the expected value, so a key that was never written would
    // fail the check.
    EXPECT_FALSE(preferences->getBool(kMusicSwitcher, true));
    EXPECT_TRUE(switchIsOn(*preferences, kEffectSwitcher)) << "the switches are apart";
    EXPECT_TRUE(toggleSwitch(*preferences, kMusicSwitcher));
    EXPECT_TRUE(preferences->contains(kMusicSwitcher)) << "on again is stored, not forgotten";
    EXPECT_TRUE(preferences->getBool(kMusicSwitcher, false));
}

// Every step from every phase: one sub-page at a time, and the title bar's meaning.
TEST(SubPageState, AllowsOneSubPageAtATimeFromOpeningToTheEndOfTheWayBack) {
    struct Case {
        Phase from;
        bool opens;
        bool closes;
        TitleAction title;
    };
    const Case cases[] = {
        {Phase::Menu, true, false, TitleAction::CloseScreen},
        {Phase::Opening, false, true, TitleAction::ReturnToMenu},
        {Phase::Open, false, true, TitleAction::ReturnToMenu},
        {Phase::Closing, false, false, TitleAction::Nothing},
    };
    // Walks the transitions in their real order and stops at the phase asked for: Closing is
    // beginOpen, finishOpen, beginClose.
    auto reach = [](Phase phase) {
        SubPageState state;
        if (phase == Phase::Menu)
            return state;
        state.beginOpen();
        if (phase == Phase::Opening)
            return state;
        state.finishOpen();
        if (phase == Phase::Open)
            return state;
        state.beginClose();
        return state;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.from));
        SubPageState state = reach(c.from);
        ASSERT_EQ(state.phase(), c.from);
        EXPECT_EQ(state.hasSubPage(), c.from != Phase::Menu);
        EXPECT_EQ(state.titleAction(), c.title);
        // Both steps are tried on copies, because a permitted one changes the phase: after
        // beginOpen from Menu the same object would also accept beginClose, which the table denies
        // for Menu.
        SubPageState opening = state;
        EXPECT_EQ(opening.beginOpen(), c.opens);
        EXPECT_EQ(opening.phase(), c.opens ? Phase::Opening : c.from);
        SubPageState closing = state;
        EXPECT_EQ(closing.beginClose(), c.closes);
        EXPECT_EQ(closing.phase(), c.closes ? Phase::Closing : c.from);
    }

    // An arrival that comes late (the slide in was turned round) changes nothing.
    SubPageState state;
    state.beginOpen();
    state.beginClose();
    state.finishOpen();
    EXPECT_EQ(state.phase(), Phase::Closing);
    state.finishClose();
    EXPECT_EQ(state.phase(), Phase::Menu);
}

}  // namespace
}  // namespace pelora::setting
