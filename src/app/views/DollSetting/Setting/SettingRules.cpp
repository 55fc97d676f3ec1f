/*
 * Reads and flips the stored switches and moves the sub-page phase round its loop from menu to
 * opening, open, closing and back. Each step first checks the phase it starts from, so a call that
 * comes late or twice changes nothing.
 */
#include "src/app/views/DollSetting/Setting/SettingRules.h"

#include "platform/storage/Preferences.h"

namespace pelora::setting {

bool switchIsOn(const Preferences& preferences, std::string_view key) {
    return preferences.getBool(key, true);
}

bool toggleSwitch(Preferences& preferences, std::string_view key) {
    // A key with nothing stored counts as on, so its first toggle stores false.
    const bool on = !switchIsOn(preferences, key);
    preferences.setBool(key, on);
    return on;
}

bool SubPageState::beginOpen() {
    if (phase_ != Phase::Menu)
        return false;
    phase_ = Phase::Opening;
    return true;
}

void SubPageState::finishOpen() {
    if (phase_ == Phase::Opening)
        phase_ = Phase::Open;
}

bool SubPageState::beginClose() {
    // A slide in may be cut short; a finishOpen arriving after that finds Closing and leaves it.
    if (phase_ != Phase::Opening && phase_ != Phase::Open)
        return false;
    phase_ = Phase::Closing;
    return true;
}

void SubPageState::finishClose() {
    if (phase_ == Phase::Closing)
        phase_ = Phase::Menu;
}

SubPageState::TitleAction SubPageState::titleAction() const {
    switch (phase_) {
        case Phase::Menu:
            return TitleAction::CloseScreen;
        case Phase::Opening:
        case Phase::Open:
            return TitleAction::ReturnToMenu;
        case Phase::Closing:
            break;
    }
    return TitleAction::Nothing;
}

}  // namespace pelora::setting
