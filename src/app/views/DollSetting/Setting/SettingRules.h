#pragma once

#include <string_view>

namespace pelora {

class Preferences;

namespace setting {

inline constexpr std::string_view kMusicSwitcher = "musicSwitcher";
inline constexpr std::string_view kEffectSwitcher = "effectSwitcher";

// A switch as stored: on until the player first turns it off.
bool switchIsOn(const Preferences& preferences, std::string_view key);
// Turns the stored switch over and answers its new state.
bool toggleSwitch(Preferences& preferences, std::string_view key);

// Where the settings stand between the menu and one sub-page. A sub-page counts as open from
// the moment it is asked for until the slide back has ended, so nothing can open a second
// one while the first is still coming in or going out.
class SubPageState {
  public:
    enum class Phase { Menu, Opening, Open, Closing };

    // What the title bar does now.
    enum class TitleAction { CloseScreen, ReturnToMenu, Nothing };

    Phase phase() const { return phase_; }
    bool hasSubPage() const { return phase_ != Phase::Menu; }

    // From the menu only; false, and nothing changes, otherwise.
    bool beginOpen();
    // The slide in has arrived.
    void finishOpen();
    // From a sub-page that is coming in or shown; false while on the menu or already
    // going back.
    bool beginClose();
    // The slide back has arrived: the menu again.
    void finishClose();

    TitleAction titleAction() const;

  private:
    Phase phase_ = Phase::Menu;
};

}  // namespace setting
}  // namespace pelora
