#pragma once

namespace pelora {

class ScreenRegistry;

// The screens and small dialogs of the user group that other groups open by type name.
void registerDollUserScreens(ScreenRegistry& screens);

}  // namespace pelora
