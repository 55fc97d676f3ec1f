#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora::post {

inline constexpr const char* kNoOrderInfo = "订单信息获取失败！";
inline constexpr int64_t kShippingDays = 3;

// The order time plus three days, written in local time as "yyyy-MM-dd HH:mm:ss"; an empty
// order time counts as `now`. Nothing for a time that is not of that form.
std::optional<std::string> latestShippingTime(std::string_view orderTime, int64_t now);

// "已发货", "已申请发货" or "未发货".
std::string sendStatusText(std::string_view sendStatus);

// The details text for a querySendInfo reply, `now` standing for an empty order time:
// "订单信息获取失败！" without the details object or with an order time that is no date.
std::string sendInfoText(const nlohmann::json& reply, int64_t now);

// The tracking number of a querySendInfo reply (`expressId`, text or number); empty when
// the shipment has none yet.
std::string expressIdOf(const nlohmann::json& reply);

// The courier's page for one shipment: the configured address with the tracking number
// as the query parameter `expressId` (percent-encoded, after "?" or "&" as the address
// needs); the address alone while there is no number.
std::string courierPageUrl(const std::string& courierUrl, const std::string& expressId);

// Where each of a column of lines of these heights starts, measured down from the column's
// top: `gap` between one line and the next, closed up evenly (down to none) when the column
// would otherwise run past `height`. A long address wraps, so the column must still fit.
std::vector<float> lineTops(const std::vector<float>& heights, float gap, float height);

}  // namespace pelora::post
