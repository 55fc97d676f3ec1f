/*
 * Ties each screen's type name to a function that makes it, so other code can open a screen by
 * name. There are three shapes: screens that need only the context, a dialog that also takes a
 * text and a confirm handler, and screens made from a JSON record. For the last shape the record
 * is checked before anything is created, and a null result stands for a record that can't be used.
 */
#include "src/app/views/DollUser/DollUserScreens.h"

#include <optional>
#include <string>

#include "src/app/common/ScreenRegistry.h"
#include "src/app/dao/BareNumber.h"
#include "src/app/views/DollUser/ActionRecord/ActionRecordLayer.h"
#include "src/app/views/DollUser/AppealConfirm/AppealConfirm.h"
#include "src/app/views/DollUser/DepositRecord/DepositRecordLayer.h"
#include "src/app/views/DollUser/InvFriend/InvFriendLayer.h"
#include "src/app/views/DollUser/LackMoney/LackMoneyLayer.h"
#include "src/app/views/DollUser/NormalAlert/NormalAlertLayer.h"
#include "src/app/views/DollUser/PayAnother/PayAnotherLayer.h"
#include "src/app/views/DollUser/Post/PostLayer.h"
#include "src/app/views/DollUser/PromCode/PromCodeLayer.h"
#include "src/app/views/DollUser/SendDoll/SendDollLayer.h"
#include "src/app/views/DollUser/User/UserLayer.h"

namespace pelora {

namespace {

// The record's `id` as the text of a whole number above 0, or nothing: a screen about no
// record, or about the wrong one, is worse than none.
std::optional<std::string> recordIdOf(const nlohmann::json& record) {
    if (!record.is_object())
        return std::nullopt;
    auto it = record.find("id");
    if (it == record.end())
        return std::nullopt;
    std::optional<int64_t> id;
    // Only a JSON integer or a text is taken; 5.0 is stored as a floating number and gives no id.
    if (it->is_number_integer())
        id = it->get<int64_t>();
    else if (it->is_string())
        id = BareNumber::parse(it->get<std::string>());
    // This also catches unsigned numbers too large for int64_t, which turn negative in the
    // conversion above.
    if (!id || *id <= 0)
        return std::nullopt;
    // Written anew from the number, so the screens get the same text whether the record held 42 or
    // "42".
    return std::to_string(*id);
}

}  // namespace

// The names come from each class's own constant, so renaming one there changes the key callers
// must ask for.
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
    screens.add(PromCodeLayer::kName,
                [](AppContext& context) { return PromCodeLayer::create(context); });
    screens.add(InvFriendLayer::kName,
                [](AppContext& context) { return InvFriendLayer::create(context); });
    screens.addDialog(NormalAlertLayer::kName, [](AppContext& context, const std::string& text,
                                                  std::function<void()> onConfirm) {
        // The handler arrives by value and is moved on, which spares a copy of whatever it
        // captured.
        return NormalAlertLayer::create(context, text, std::move(onConfirm));
    });
    // The return type is spelled out in these three lambdas because they return either a null or a
    // pointer to a derived screen, and the language can't deduce one type from both.
    screens.addForRecord(SendDollLayer::kName,
                         [](AppContext& context, const nlohmann::json& record) -> NodePtr {
                             auto shipment = senddoll::shipmentFromRecord(record);
                             if (!shipment)
                                 return nullptr;
                             // The shipment is moved out of the optional, so it must not be read
                             // after this call.
                             return SendDollLayer::create(context, std::move(*shipment));
                         });
    screens.addForRecord(PostLayer::kName,
                         [](AppContext& context, const nlohmann::json& record) -> NodePtr {
                             // The id is checked first, so a bad record never builds a layout.
                             auto id = recordIdOf(record);
                             return id ? PostLayer::create(context, *id) : nullptr;
                         });
    screens.addForRecord(AppealConfirm::kName,
                         [](AppContext& context, const nlohmann::json& record) -> NodePtr {
                             auto id = recordIdOf(record);
                             return id ? AppealConfirm::create(context, *id) : nullptr;
                         });
}

}  // namespace pelora
