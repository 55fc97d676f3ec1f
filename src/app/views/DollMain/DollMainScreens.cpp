#include "src/app/views/DollMain/DollMainScreens.h"

#include "src/app/common/ScreenRegistry.h"
#include "src/app/views/DollMain/MainScene/MainScene.h"

namespace pelora {

void registerDollMainScreens(ScreenRegistry& screens) {
    screens.add("MainScene", [](AppContext& context) { return MainScene::create(context); });
}

}  // namespace pelora
