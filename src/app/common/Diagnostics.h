#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/common/TraceSink.h"

namespace pelora {

class Node;
class Preferences;

// The debug log, the trace and the secrets that neither may show. Whatever reaches a sink
// has every secret replaced by "***": the stored user token (read afresh each time, since
// it changes while the app runs) and any secret added here.
class Diagnostics {
  public:
    using LogSink = std::function<void(std::string_view line)>;

    explicit Diagnostics(const Preferences& preferences) : preferences_(preferences) {}

    // The debug log writes only while this is on (the configuration's IS_DEBUG_MODE).
    bool couldPrint() const { return couldPrint_; }
    void setCouldPrint(bool on) { couldPrint_ = on; }
    // Where debug lines go (stderr by default).
    void setLogSink(LogSink sink) { logSink_ = std::move(sink); }
    void writeLog(std::string_view line) const;

    // Null drops the traces. The sink must outlive the diagnostics or be reset first.
    void setTraceSink(TraceSink* sink) { traceSink_ = sink; }
    void trace(std::string_view kind, nlohmann::ordered_json fields) const;

    // A further secret that must never reach a log or a trace (the WeChat secret).
    void addSecret(std::string secret);
    std::vector<std::string> secrets() const;
    // `text` with every secret replaced by "***".
    std::string maskSecrets(std::string text) const;

    // Bookkeeping behind the "screen" trace lines: true when the state changed.
    bool markScreenOpen(const std::shared_ptr<Node>& screen);
    bool markScreenClosed(const std::shared_ptr<Node>& screen);

  private:
    static std::string mask(std::string text, const std::vector<std::string>& secrets);
    static void maskJson(nlohmann::ordered_json& value, const std::vector<std::string>& secrets);

    const Preferences& preferences_;
    bool couldPrint_ = false;
    LogSink logSink_;
    TraceSink* traceSink_ = nullptr;
    std::vector<std::string> extraSecrets_;
    std::vector<std::weak_ptr<Node>> openScreens_;
};

}  // namespace pelora
