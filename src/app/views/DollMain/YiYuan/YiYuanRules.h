#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/scene/Geometry.h"

namespace pelora::yiyuan {

inline constexpr std::string_view kProduct = "CONSOLATION";

// The offer of the round just lost, as queryConsolation.json gives it.
struct Offer {
    int64_t actionId = 0;
    int64_t dollId = 0;
    std::string dollName;
    // Yuan as the server writes it ("19.90"): the order must carry the very price.
    std::string price;
    std::string expiresAt;
    // From the reply's own serverTime to the expiry, so the device's clock does not matter;
    // nothing when either time is unreadable.
    std::optional<int64_t> secondsLeft;
};

// Nothing for a reply without a `consolation` object whose ids are whole numbers, whose
// name is text and whose price is a positive amount of yuan with at most two decimals.
std::optional<Offer> readOffer(std::string_view reply);

// "yyyy-MM-dd HH:mm:ss" as seconds on a calendar without time zones: two such times of one
// clock subtract to the seconds between them. Nothing for any other text.
std::optional<int64_t> civilSeconds(std::string_view time);

// "¥19.90".
std::string priceText(std::string_view price);
// "剩余 09:58" while time is left, "已过期" after; minutes beyond an hour are kept whole.
std::string timeLeftText(int64_t seconds);

enum class PayMethod { alipay, wepay };
// The purchase record the payment service reads ("CASH_ITEM_ON_TOUCH").
nlohmann::json purchase(PayMethod method, const Offer& offer);

// The local catalogue's row of one doll; the id is a number, so the text is only digits.
std::string dollQuery(int64_t dollId);
struct CatalogueDoll {
    std::string itemImg;
    std::string itemName;
    std::string imgDetail;
};
// The first row of the query's JSON text; nothing without a row or a picture name.
std::optional<CatalogueDoll> readCatalogueDoll(std::string_view text);
// The picture's size ("360x420") fitted whole inside the frame; the frame for an
// unreadable size.
Size fitInside(Size frame, std::string_view imgDetail);

}  // namespace pelora::yiyuan
