#include "server/Reply.h"

namespace pelora::server {

std::string Reply::timeText(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

std::string Reply::priceText(int64_t cents) {
    std::string fraction = std::to_string(cents % 100);
    return std::to_string(cents / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction;
}

nlohmann::json Reply::success(std::time_t now) {
    return {{"success", true},       {"resultDesc", "操作成功"}, {"resultView", "操作成功"},
            {"resultCode", "00000"}, {"returnCode", "SUCCESS"},  {"serverTime", timeText(now)}};
}

nlohmann::json Reply::failure(const std::string& description, const std::string& code,
                              std::time_t now) {
    return {{"success", false},   {"resultDesc", description}, {"resultView", description},
            {"resultCode", code}, {"returnCode", "FAIL"},      {"serverTime", timeText(now)}};
}

std::string Reply::text(const nlohmann::json& reply) {
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pelora::server
