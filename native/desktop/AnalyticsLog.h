#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string_view>

namespace pelora {

// Counts analytics events the way a phone's analytics kit would, but into a file a developer
// can read: one JSON object a line, in <data folder>/analytics.jsonl, each with the event's
// own members and the `time` (seconds since the epoch) it was counted.
class AnalyticsLog {
  public:
    using Clock = std::function<std::time_t()>;

    explicit AnalyticsLog(std::filesystem::path dataFolder, Clock clock = {});

    // `eventJson` is the app's text ({"eventId" : "NAME"}); a text that is not a JSON object
    // is still counted, kept whole under `raw`, so no occurrence is lost.
    void add(std::string_view eventJson);

    const std::filesystem::path& file() const { return file_; }

    static constexpr const char* kFileName = "analytics.jsonl";

  private:
    std::filesystem::path file_;
    Clock clock_;
};

}  // namespace pelora
