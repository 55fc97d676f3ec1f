/*
 * Turns a shipment reply into what a page displays: a text of labelled lines, a tracking number, a
 * courier address and the offsets at which lines start. The functions keep no state between calls,
 * and the current time comes in as `now`. Both readers of the reply look inside
 * `dollSendDetailModel` and take a JSON null for a missing member. A missing member just drops its
 * line from the text, but an order time that cannot be read replaces the whole text with the
 * failure message.
 */
#include "src/app/views/DollUser/Post/PostRules.h"

#include "src/app/dao/Envelope.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "src/app/common/TextUtils.h"

namespace pelora::post {

using nlohmann::json;

namespace {

constexpr int64_t kDaySeconds = 24 * 3600;

// A member as the screen shows it; a whole number is written in plain digits, however the
// server encoded it (a phone may come as 1.38e10).
std::string shown(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound lies below the int64_t maximum of about 9.22e18, so the cast cannot overflow.
        // 1.38e10 becomes "13800000000", while 0.5 fails the floor test and goes to dump().
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9e18)
            return std::to_string(static_cast<int64_t>(number));
    }
    return value.dump();
}

const json* present(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> latestShippingTime(std::string_view orderTime, int64_t now) {
    const std::optional<int64_t> ordered = datetimeString2time(orderTime, now);
    if (!ordered)
        return std::nullopt;
    // Three days are added as 259200 seconds, so the clock time can shift by an hour when local
    // time changes to or from summer time in between.
    const std::time_t latest = static_cast<std::time_t>(*ordered + kShippingDays * kDaySeconds);
    std::tm local{};
    if (!localtime_r(&latest, &local))
        return std::nullopt;
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return std::nullopt;
    return std::string(text);
}

std::string sendStatusText(std::string_view sendStatus) {
    if (sendStatus == "DONE")
        return "已发货";
    if (sendStatus == "SEND")
        return "已申请发货";
    return "未发货";
}

std::string sendInfoText(const json& reply, int64_t now) {
    const json* details = reply.is_object() ? present(reply, "dollSendDetailModel") : nullptr;
    if (!details || !details->is_object())
        return kNoOrderInfo;
    std::string text;
    if (const json* value = present(*details, "expressId"))
        text += "快递单号：" + shown(*value);
    if (const json* value = present(*details, "gmtCreate")) {
        // Returning here also discards the tracking number already in `text`.
        if (!value->is_string())
            return kNoOrderInfo;
        const std::string ordered = value->get<std::string>();
        const std::optional<std::string> latest = latestShippingTime(ordered, now);
        if (!latest)
            return kNoOrderInfo;
        text += "\n下单时间：" + ordered;
        text += "\n最晚发货:" + *latest;
    }
    if (const json* value = present(*details, "receiverAdd"))
        text += "\n预留收货地址:" + shown(*value);
    if (const json* value = present(*details, "receiverName"))
        text += "\n预留姓名:" + shown(*value);
    if (const json* value = present(*details, "receiverPhone"))
        text += "\n预留电话:" + shown(*value);
    // A status that is not text is passed on as empty and so reads as not shipped.
    if (const json* value = present(*details, "sendStatus"))
        text += "\n当前状态:" + sendStatusText(value->is_string() ? value->get<std::string>() : "");
    return text;
}

std::string expressIdOf(const json& reply) {
    const json* details = reply.is_object() ? present(reply, "dollSendDetailModel") : nullptr;
    if (!details || !details->is_object())
        return {};
    const json* value = present(*details, "expressId");
    // Other JSON types give an empty number, and courierPageUrl() then returns the plain address.
    return value && (value->is_string() || value->is_number()) ? shown(*value) : std::string();
}

std::string courierPageUrl(const std::string& courierUrl, const std::string& expressId) {
    if (expressId.empty() || courierUrl.empty())
        return courierUrl;
    const char joint = courierUrl.find('?') == std::string::npos ? '?' : '&';
    return courierUrl + joint + "expressId=" + Envelope::percentEncode(expressId);
}

std::vector<float> lineTops(const std::vector<float>& heights, float gap, float height) {
    std::vector<float> tops;
    if (heights.empty())
        return tops;
    float total = 0;
    for (float h : heights)
        total += h;
    const float gaps = static_cast<float>(heights.size() - 1);
    // Heights 20, 20, 20 with gap 10 need 80; in a height of 70 the gap becomes (70 - 60) / 2 = 5
    // and the tops are 0, 25, 50. If the lines alone exceed the height, the gap stops at 0 and the
    // column still runs over. The first test keeps a single line out of the division.
    if (gaps > 0 && total + gap * gaps > height)
        gap = std::max(0.0f, (height - total) / gaps);
    float top = 0;
    for (float h : heights) {
        tops.push_back(top);
        top += h + gap;
    }
    return tops;
}

}  // namespace pelora::post
