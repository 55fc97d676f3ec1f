/*
 * Turns the server's consolation reply and the catalogue's rows into checked values, and those
 * values into the texts, the query and the purchase record that the screen uses. readOffer comes
 * first, because the price text, the query and the record are built from the offer it accepts. The
 * functions keep no state between calls. Input that does not fit is answered with an absent result
 * or a fallback value.
 */
#include "src/app/views/DollMain/YiYuan/YiYuanRules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/storage/JsonReader.h"

namespace pelora::yiyuan {

namespace {

using nlohmann::json;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<int64_t> digits(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a minus sign and stops at the first character it cannot use, so negative
    // values and an unread tail are refused here: "12a" gives nothing. A number beyond int64_t
    // arrives as an error.
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::optional<int64_t> wholeMember(const json& object, const char* key) {
    auto it = object.find(key);
    // An id sent as text or as 5.0 is refused, since neither is a JSON integer.
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int64_t>();
}

std::string textMember(const json& object, const char* key) {
    auto it = object.find(key);
    // A missing member and one that is not text both read as empty, so the caller decides whether
    // empty is acceptable: readOffer refuses an empty price but lets an empty name through.
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isPrice(std::string_view price) {
    const size_t dot = price.find('.');
    // Without a dot, find returns npos and substr takes the whole text.
    const std::string_view whole = price.substr(0, dot);
    if (whole.empty() || whole.size() > 7 || !std::all_of(whole.begin(), whole.end(), isDigit))
        return false;
    // The shape alone is not enough: "0.00" has no digit above zero and is refused, while "0.50"
    // becomes positive through its cents.
    bool positive = std::any_of(whole.begin(), whole.end(), [](char c) { return c != '0'; });
    if (dot != std::string_view::npos) {
        const std::string_view cents = price.substr(dot + 1);
        if (cents.empty() || cents.size() > 2 || !std::all_of(cents.begin(), cents.end(), isDigit))
            return false;
        positive =
            positive || std::any_of(cents.begin(), cents.end(), [](char c) { return c != '0'; });
    }
    return positive;
}

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from 1 March, which puts the leap day at its end; January and February
    // therefore belong to the year before. For 2024-03-01, era is 5, yoe 24, doy 0 and doe 8766,
    // which gives 730485 + 8766 - 719468 = 19783 days.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<int64_t> civilSeconds(std::string_view time) {
    // yyyy-MM-dd HH:mm:ss, nothing more or less.
    if (time.size() != 19 || time[4] != '-' || time[7] != '-' || time[10] != ' ' ||
        time[13] != ':' || time[16] != ':')
        return std::nullopt;
    // The length check above keeps every substr within the text.
    auto field = [&](size_t at, size_t length) { return digits(time.substr(at, length)); };
    const auto y = field(0, 4), mo = field(5, 2), d = field(8, 2);
    const auto h = field(11, 2), mi = field(14, 2), s = field(17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 ||
        *mi > 59 || *s > 60)
        return std::nullopt;
    return daysFromCivil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s;
}

std::optional<Offer> readOffer(std::string_view reply) {
    const json object = readJson(reply);
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find("consolation");
    if (it == object.end() || !it->is_object())
        return std::nullopt;
    const json& member = *it;
    const auto actionId = wholeMember(member, "actionId");
    const auto dollId = wholeMember(member, "dollId");
    Offer offer;
    offer.dollName = textMember(member, "dollName");
    offer.price = textMember(member, "price");
    offer.expiresAt = textMember(member, "expiresAt");
    // Only the ids and the price are required; an offer with unreadable times is still returned,
    // without a countdown.
    if (!actionId || !dollId || !isPrice(offer.price))
        return std::nullopt;
    offer.actionId = *actionId;
    offer.dollId = *dollId;
    const auto expires = civilSeconds(offer.expiresAt);
    const auto now = civilSeconds(textMember(object, "serverTime"));
    // serverTime stands beside the consolation object, not in it. An expiry of 10:09:58 against a
    // server time of 10:00:00 gives 598 seconds; an offer already over gives zero or less and is
    // still returned.
    if (expires && now)
        offer.secondsLeft = *expires - *now;
    return offer;
}

std::string priceText(std::string_view price) {
    return "¥" + std::string(price);
}

std::string timeLeftText(int64_t seconds) {
    if (seconds <= 0)
        return "已过期";
    char text[32];
    // Minutes are not split into hours: 3725 seconds show as 62:05.
    std::snprintf(text, sizeof text, "剩余 %02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

json purchase(PayMethod method, const Offer& offer) {
    // payManager::cashItemOnTouch compares the payment type with these two spellings. The price
    // stays text, so "19.90" keeps its last zero.
    return {{"payType", method == PayMethod::alipay ? "alipay" : "wx"},
            {"cash_item_price", offer.price},
            {"product_id", kProduct}};
}

std::string dollQuery(int64_t dollId) {
    // The aliases are the keys readCatalogueDoll looks up, so both must change together.
    return "select t.img as itemImg, t.img_detail as imgDetail, t.name as itemName "
           "from doll_item t where t.biz_id = " +
           std::to_string(dollId);
}

std::optional<CatalogueDoll> readCatalogueDoll(std::string_view text) {
    const json rows = readJson(text);
    if (!rows.is_array() || rows.empty() || !rows.front().is_object())
        return std::nullopt;
    const json& row = rows.front();
    CatalogueDoll doll{textMember(row, "itemImg"), textMember(row, "itemName"),
                       textMember(row, "imgDetail")};
    if (doll.itemImg.empty())
        return std::nullopt;
    return doll;
}

Size fitInside(Size frame, std::string_view imgDetail) {
    const size_t x = imgDetail.find('x');
    if (x == std::string_view::npos)
        return frame;
    const auto width = digits(imgDetail.substr(0, x));
    const auto height = digits(imgDetail.substr(x + 1));
    if (!width || !height || *width <= 0 || *height <= 0)
        return frame;
    // The smaller ratio keeps both sides within the frame: 360x420 in a 180x105 frame has ratios
    // 0.5 and 0.25, and becomes 90x105. Small pictures are enlarged the same way.
    const float scale = std::min(frame.width / static_cast<float>(*width),
                                 frame.height / static_cast<float>(*height));
    return {static_cast<float>(*width) * scale, static_cast<float>(*height) * scale};
}

}  // namespace pelora::yiyuan
