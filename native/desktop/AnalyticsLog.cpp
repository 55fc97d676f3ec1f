/*
 * Appends each analytics event as one JSON line stamped with the clock's time, falling back to the
 * system clock when no clock is given.
 */
#include "native/desktop/AnalyticsLog.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "native/desktop/JsonLines.h"
#include "native/desktop/LenientJson.h"

namespace pelora {

AnalyticsLog::AnalyticsLog(std::filesystem::path dataFolder, Clock clock)
    : file_(std::move(dataFolder) / kFileName), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return std::time(nullptr); };
    }
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
}

void AnalyticsLog::add(std::string_view eventJson) {
    nlohmann::ordered_json line;
    line["time"] = static_cast<int64_t>(clock_());
    const auto event = parseLenientJson(eventJson);
    if (event && event->is_object()) {
        for (const auto& [key, value] : event->items()) {
            // The line already carries the clock's time, so an event's own time member is dropped
            // instead of overwriting it.
            if (key != "time") {
                line[key] = value;
            }
        }
    } else {
        line["raw"] = std::string(eventJson);
    }
    appendJsonLine(file_, line);
}

}  // namespace pelora
