/*
 * Checks and converts the data behind the shipping form, with no state of its own. A record from
 * the screen registry becomes a Shipment or nothing, and shipmentRecord writes the same keys back.
 * The doll count gives the postage, from which the shown text and the request's marker are both
 * derived.
 */
#include "src/app/views/DollUser/SendDoll/SendDollRules.h"

#include <cstdio>

#include "src/app/dao/BareNumber.h"

namespace pelora::senddoll {

using nlohmann::json;

namespace {

constexpr size_t kMinPhoneBytes = 11;
constexpr size_t kMaxShortAddressBytes = 10;

std::optional<int64_t> idOf(const json& value) {
    std::optional<int64_t> id;
    if (value.is_number_integer())
        id = value.get<int64_t>();
    else if (value.is_number_unsigned() && value.get<uint64_t>() <= INT64_MAX)
        id = static_cast<int64_t>(value.get<uint64_t>());
    else if (value.is_string())
        id = BareNumber::parse(value.get<std::string>());
    // Zero and negatives end here, as does an unsigned number above INT64_MAX, which turns
    // negative when read as int64_t.
    if (id && *id > 0)
        return id;
    return std::nullopt;
}

}  // namespace

std::optional<Shipment> shipmentFromRecord(const json& record) {
    if (!record.is_object())
        return std::nullopt;
    Shipment shipment;
    if (auto text = record.find("shipText"); text != record.end() && text->is_string())
        shipment.shipText = text->get<std::string>();
    auto ids = record.find("actionIdList");
    if (ids == record.end() || !ids->is_array() || ids->empty())
        return std::nullopt;
    for (const json& value : *ids) {
        auto id = idOf(value);
        if (!id)
            return std::nullopt;
        shipment.actionIds.push_back(*id);
    }
    return shipment;
}

json shipmentRecord(const Shipment& shipment) {
    return {{"shipText", shipment.shipText}, {"actionIdList", shipment.actionIds}};
}

int postageFor(size_t dollCount) {
    // A count of 0 gives 12 as well; shipmentFromRecord already refuses an empty id list.
    return dollCount > 1 ? 0 : kSinglePostage;
}

std::string postageText(int postage) {
    char text[32];
    std::snprintf(text, sizeof text, "￥%d.00", postage);
    return text;
}

int postageMarker(int postage) {
    // 12 becomes -1, while the free 0 stays 0.
    return postage > 0 ? kPaidPostageMarker : postage;
}

std::optional<std::string> receiverProblem(std::string_view name, std::string_view phone,
                                           std::string_view address) {
    if (name.empty())
        return "请您填写收货姓名";
    if (phone.empty())
        return "请您填写收货手机号";
    if (phone.size() < kMinPhoneBytes || !BareNumber::parse(phone))
        return "手机号无效，请核查后再试";
    if (address.empty())
        return "请您填写收货地址";
    // Three Chinese characters make 9 bytes and are refused; four make 12 and pass.
    if (address.size() <= kMaxShortAddressBytes)
        return "地址输入有误，请重新输入";
    return std::nullopt;
}

json postagePayment(PayMethod method) {
    // The price travels as the text "12", not as a number.
    return {{"payType", method == PayMethod::alipay ? "alipay" : "wx"},
            {"cash_item_price", std::to_string(kSinglePostage)},
            {"product_id", kPostageProduct}};
}

}  // namespace pelora::senddoll
