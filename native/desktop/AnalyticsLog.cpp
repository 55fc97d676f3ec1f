#include "native/desktop/AnalyticsLog.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "native/desktop/LenientJson.h"
#include "platform/storage/Log.h"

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
            if (key != "time") {
                line[key] = value;
            }
        }
    } else {
        line["raw"] = std::string(eventJson);
    }
    // Invalid UTF-8 in a member is replaced rather than failing the whole line.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

    // One write of the whole line to a file opened for appending: lines never interleave and
    // a crash loses at most the line being written.
    const std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file_.c_str(), "ab"), &std::fclose);
    if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) {
        logLine("analytics: cannot append to " + file_.string());
    }
}

}  // namespace pelora
