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

// JSON text written straight, byte for byte as Reply::text() writes the same value, for a
// reply made on every request, where building the value first costs more than the rest of
// the request. Members must come in the order text() writes them: by name, compared as
// bytes ("resultCode" before "resultList" before "success").
class JsonText {
  public:
    JsonText& beginObject() { return open('{'); }
    JsonText& endObject() { return close('}'); }
    JsonText& beginArray() { return open('['); }
    JsonText& endArray() { return close(']'); }
    JsonText& key(std::string_view name);
    JsonText& value(std::string_view text);
    JsonText& value(const char* text) { return value(std::string_view(text)); }
    JsonText& value(int64_t number);
    JsonText& value(bool flag);
    // A value that is JSON text already (Reply::text's).
    JsonText& raw(std::string_view json);

    std::string take() { return std::move(out_); }

  private:
    std::string out_;
    bool first_ = true;  // nothing written yet at this level, or a key waits for its value

    JsonText& open(char bracket);
    JsonText& close(char bracket);
    void separate();
    void string(std::string_view text);
};

}  // namespace pelora::server
