/*
 * Enters the group's screens in the registry, each as a factory under the name it is opened by.
 * Which add function is used depends on what the factory needs beyond the context.
 */
#include "src/app/views/DollMain/DollMainScreens.h"

#include "src/app/common/ScreenRegistry.h"
#include "src/app/views/DollMain/Capture/CaptureLayer.h"
#include "src/app/views/DollMain/Charge/ChargeLayer.h"
#include "src/app/views/DollMain/MainScene/MainScene.h"
#include "src/app/views/DollMain/Room/RoomLayer.h"
#include "src/app/views/DollMain/YiYuan/YiYuanLayer.h"

namespace pelora {

void registerDollMainScreens(ScreenRegistry& screens) {
    screens.add("MainScene", [](AppContext& context) { return MainScene::create(context); });
    screens.add(CaptureLayer::kName,
                [](AppContext& context) { return CaptureLayer::create(context); });
    screens.add(chargeLayer::kName,
                [](AppContext& context) { return chargeLayer::create(context); });
    // The room cannot be built from the context alone, so its opener has to supply a record.
    screens.addForRecord(roomLayer::kName, [](AppContext& context, const nlohmann::json& record) {
        return roomLayer::create(context, record);
    });
    screens.addForOpener(YiYuanLayer::kName, YiYuanLayer::createForRoom);
}

}  // namespace pelora
