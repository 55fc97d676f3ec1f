#include "src/app/views/DollUser/DollUserScreens.h"

#include "src/app/common/ScreenRegistry.h"
#include "src/app/views/DollUser/ActionRecord/ActionRecordLayer.h"
#include "src/app/views/DollUser/DepositRecord/DepositRecordLayer.h"
#include "src/app/views/DollUser/LackMoney/LackMoneyLayer.h"
#include "src/app/views/DollUser/NormalAlert/NormalAlertLayer.h"
#include "src/app/views/DollUser/PayAnother/PayAnotherLayer.h"
#include "src/app/views/DollUser/User/UserLayer.h"

namespace pelora {

void registerDollUserScreens(ScreenRegistry& screens) {
    screens.add(LackMoneyLayer::kName,
                [](AppContext& context) { return LackMoneyLayer::create(context); });
    screens.add(PayAnotherLayer::kName,
                [](AppContext& context) { return PayAnotherLayer::create(context); });
    screens.add(UserLayer::kName, [](AppContext& context) { return UserLayer::create(context); });
    screens.add(ActionRecordLayer::kName,
                [](AppContext& context) { return ActionRecordLayer::create(context); });
    screens.add(DepositRecordLayer::kName,
                [](AppContext& context) { return DepositRecordLayer::create(context); });
    screens.addDialog(NormalAlertLayer::kName, [](AppContext& context, const std::string& text,
                                                  std::function<void()> onConfirm) {
        return NormalAlertLayer::create(context, text, std::move(onConfirm));
    });
}

}  // namespace pelora
