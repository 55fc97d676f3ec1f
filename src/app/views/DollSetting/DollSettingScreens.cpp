/*
 * Registers a factory, not a screen: a settings screen is created when the registry runs the
 * lambda with a context.
 */
#include "src/app/views/DollSetting/DollSettingScreens.h"

#include "src/app/common/ScreenRegistry.h"
#include "src/app/views/DollSetting/Setting/SettingLayer.h"

namespace pelora {

void registerDollSettingScreens(ScreenRegistry& screens) {
    screens.add(SettingLayer::kName,
                [](AppContext& context) { return SettingLayer::create(context); });
}

}  // namespace pelora
