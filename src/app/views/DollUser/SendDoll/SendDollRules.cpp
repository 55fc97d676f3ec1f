/*
 * Collects the rules for shipping dolls as plain functions with no shared state. They read and
 * write the record that lists the dolls, work out the postage, check the receiver's fields and
 * look in the reply for a shipment that needs no payment. postageFor decides the amount;
 * postageText and postageMarker turn that amount into what is shown and what is sent. A record
 * that cannot be used gives an empty optional.
 */
#include "src/app/views/DollUser/SendDoll/SendDollRules.h"

#include <cstdio>

#include "platform/storage/JsonReader.h"
#include "src/app/dao/BareNumber.h"

namespace pelora::senddoll {

using nlohmann::json;

namespace {

constexpr size_t kMinPhoneBytes = 11;
constexpr size_t kMaxShortAddressBytes = 10;

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so "娃娃", six bytes long,
// counts as 2.
size_t characters(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

// Digits only, as the request writes the number; a leading zero would be lost on the way,
// a sign or a space would make it another number or none.
bool sendablePhone(std::string_view phone) {
    // The length test stands first because front() needs a non-empty text.
    return phone.size() >= kMinPhoneBytes && phone.front() != '0' &&
           phone.find_first_not_of("0123456789") == std::string_view::npos &&
           BareNumber::parse(phone).has_value();
}

std::optional<int64_t> idOf(const json& value) {
    std::optional<int64_t> id;
    if (value.is_number_integer())
        id = value.get<int64_t>();
    else if (value.is_number_unsigned() && value.get<uint64_t>() <= INT64_MAX)
        id = static_cast<int64_t>(value.get<uint64_t>());
    else if (value.is_string())
        id = BareNumber::parse(value.get<std::string>());
    // Applies to numbers and texts alike: 0 and negative ids are refused whichever form they came
    // in.
    if (id && *id > 0)
        return id;
    return std::nullopt;
}

}  // namespace

std::optional<Shipment> shipmentFromRecord(const json& record) {
    if (!record.is_object())
        return std::nullopt;
    Shipment shipment;
    // A missing or non-text shipText just leaves the field empty; from here on only the ids can
    // refuse the record.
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

// A count of 0 is charged like 1: both give 12, while 2 gives 0.
int postageFor(size_t dollCount) {
    return dollCount > 1 ? 0 : kSinglePostage;
}

std::string postageText(int postage) {
    char text[32];
    std::snprintf(text, sizeof text, "￥%d.00", postage);
    return text;
}

// 12 becomes -1, while 0 stays 0.
int postageMarker(int postage) {
    return postage > 0 ? kPaidPostageMarker : postage;
}

std::optional<std::string> receiverProblem(std::string_view name, std::string_view phone,
                                           std::string_view address) {
    if (name.empty())
        return "请您填写收货姓名";
    if (characters(name) > kMaxNameChars)
        return kNameTooLong;
    if (phone.empty())
        return "请您填写收货手机号";
    if (!sendablePhone(phone))
        return "手机号无效，请核查后再试";
    if (address.empty())
        return "请您填写收货地址";
    // Three Chinese characters (9 bytes) are refused here, four (12 bytes) pass. The empty address
    // is caught before, so it gets its own text.
    if (address.size() <= kMaxShortAddressBytes)
        return "地址输入有误，请重新输入";
    if (characters(address) > kMaxAddressChars)
        return kAddressTooLong;
    return std::nullopt;
}

bool shippedWithoutPayment(std::string_view reply) {
    const json parsed = readJson(reply);
    if (!parsed.is_object())
        return false;
    auto status = parsed.find("sendStatus");
    return status != parsed.end() && status->is_string() && *status == "SEND";
}

// The price travels as the text "12", made from the same constant postageFor charges.
json postagePayment(PayMethod method) {
    return {{"payType", method == PayMethod::alipay ? "alipay" : "wx"},
            {"cash_item_price", std::to_string(kSinglePostage)},
            {"product_id", kPostageProduct}};
}

}  // namespace pelora::senddoll
