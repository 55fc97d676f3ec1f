#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora::server {

// Every reply carries the same six members before its own; the app decides the
// outcome on `success` and shows `resultDesc` when it is false. A refusal's note for
// developers travels apart, in `detail`, so that a toast only ever shows the player's words.
class Reply {
  public:
    struct Refusal {
        std::string playerText;
        std::string note;
    };

    static constexpr const char* kNotAvailable = "not available on this server";

    static nlohmann::json success(std::time_t now);
    static nlohmann::json failure(const std::string& description, const std::string& code,
                                  std::time_t now);
    static Refusal splitRefusal(const std::string& description);

    // A price in yuan as the catalogue writes it: "6.00".
    static std::string priceText(int64_t cents);
    // The server's clock as "yyyy-MM-dd HH:mm:ss", local time.
    static std::string timeText(std::time_t now);
    // Replies go out as UTF-8 JSON; text that somehow is not UTF-8 is replaced, never
    // allowed to abort the reply.
    static std::string text(const nlohmann::json& reply);
};

}  // namespace pelora::server
