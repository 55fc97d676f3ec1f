#pragma once

namespace pelora {

class ScreenRegistry;

// Every group's screens, registered at start-up: the one place that lists them all.
void registerAppScreens(ScreenRegistry& screens);

}  // namespace pelora
