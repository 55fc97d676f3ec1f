/*
 * Passes one registry to the three view groups in turn, before start-up asks it for MainScene by
 * name.
 */
#include "src/AppScreens.h"

#include "src/app/views/DollMain/DollMainScreens.h"
#include "src/app/views/DollSetting/DollSettingScreens.h"
#include "src/app/views/DollUser/DollUserScreens.h"

namespace pelora {

void registerAppScreens(ScreenRegistry& screens) {
    registerDollMainScreens(screens);
    registerDollUserScreens(screens);
    registerDollSettingScreens(screens);
}

}  // namespace pelora
