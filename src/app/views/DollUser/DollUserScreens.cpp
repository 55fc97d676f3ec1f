#include "src/app/views/DollUser/DollUserScreens.h"

#include "src/app/common/ScreenRegistry.h"
#include "src/app/views/DollUser/NormalAlert/NormalAlertLayer.h"

namespace pelora {

void registerDollUserScreens(ScreenRegistry& screens) {
    screens.addDialog(NormalAlertLayer::kName, [](AppContext& context, const std::string& text,
                                                  std::function<void()> onConfirm) {
        return NormalAlertLayer::create(context, text, std::move(onConfirm));
    });
}

}  // namespace pelora
