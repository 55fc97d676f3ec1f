#pragma once

namespace pelora {

class ScreenRegistry;

// The screens of the main group that other groups and start-up open by type name.
void registerDollMainScreens(ScreenRegistry& screens);

}  // namespace pelora
