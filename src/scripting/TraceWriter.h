#pragma once

#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora {

// Writes the `--trace` file: one JSON object a line, each with `t` (seconds since the
// program started) and `kind`. Every text written passes through the secret filter, so
// the user token and the WeChat secret can never reach the file whatever a caller
// hands in.
class TraceWriter {
  public:
    using Clock = std::function<double()>;
    using Secrets = std::function<std::vector<std::string>()>;
    // Sees every line as it is written, with or without a file (a script's waits).
    using Observer = std::function<void(std::string_view kind, const nlohmann::ordered_json&)>;

    // An unopened writer drops everything (no --trace given).
    TraceWriter() = default;
    bool open(const std::string& path, std::string* error);
    bool isOpen() const { return out_.is_open(); }

    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Asked on every line: the token changes while the app runs.
    void setSecrets(Secrets secrets) { secrets_ = std::move(secrets); }
    void setObserver(Observer observer) { observer_ = std::move(observer); }

    void write(std::string_view kind, nlohmann::ordered_json fields);

    // Replaces every occurrence of each non-empty secret in every text of `value`.
    static void mask(nlohmann::ordered_json& value, const std::vector<std::string>& secrets);
    static std::string maskText(std::string text, const std::vector<std::string>& secrets);

  private:
    std::ofstream out_;
    Clock clock_;
    Secrets secrets_;
    Observer observer_;
};

}  // namespace pelora
