#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora::senddoll {

enum class PayMethod { alipay, wepay };

inline constexpr int kSinglePostage = 12;
// The marker the request carries for a postage paid through a payment method.
inline constexpr int kPaidPostageMarker = -1;
inline constexpr const char* kPostageProduct = "POSTAGE12";
// What the server stores of a receiver, in characters.
inline constexpr size_t kMaxNameChars = 30;
inline constexpr size_t kMaxAddressChars = 200;
inline constexpr const char* kNameTooLong = "收货姓名不能超过30个字";
inline constexpr const char* kAddressTooLong = "收货地址不能超过200个字";

// What the records screen hands the form: the text naming the dolls and the ids of the
// held records to ship, in its order.
struct Shipment {
    std::string shipText;
    std::vector<int64_t> actionIds;
};

// The record the screen registry passes: {"shipText": "NAME等3个娃娃", "actionIdList": [101,
// 102, 103]}. Ids may be numbers or texts of digits. Nothing for a record that is not an
// object, has no ids, or holds an id that is not a whole number above 0: shipping some other
// set of dolls than the player chose would be worse than opening nothing.
std::optional<Shipment> shipmentFromRecord(const nlohmann::json& record);
// The record shipmentFromRecord reads.
nlohmann::json shipmentRecord(const Shipment& shipment);

// One doll pays the postage; two or more ship free.
int postageFor(size_t dollCount);
// "￥12.00", "￥0.00".
std::string postageText(int postage);
// What the request's `postage` field carries.
int postageMarker(int postage);

// The failure text of the first check the receiver fails, in the form's order, or nothing
// when all pass. The short-text rules count bytes of the UTF-8 text, so a Chinese character
// counts 3; the upper limits count characters, as the server stores them. A phone is digits
// only, without a leading zero: it travels as a bare number, which could not carry the zero.
std::optional<std::string> receiverProblem(std::string_view name, std::string_view phone,
                                           std::string_view address);

// Whether an accepted single-doll request is already on its way: a postage an earlier
// payment left unused has paid for it ("sendStatus" "SEND"), so nothing more is charged.
bool shippedWithoutPayment(std::string_view reply);

// The parameter of "CASH_ITEM_ON_TOUCH" for the postage.
nlohmann::json postagePayment(PayMethod method);

}  // namespace pelora::senddoll
