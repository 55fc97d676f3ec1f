#pragma once

namespace pelora {

class ScreenRegistry;

// The settings group's screens that other groups open by type name: "SettingLayer", which
// the user centre opens. The feedback form, the about page and the questions are the
// settings' own sub-pages and are not registered.
void registerDollSettingScreens(ScreenRegistry& screens);

}  // namespace pelora
