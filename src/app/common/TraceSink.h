#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora {

// Where the app reports what it does, for the `--trace` file and for tests. Every line is a
// kind ("toast", "screen", "post", "deliver", "analytics", "native") with its fields; the
// app context masks the secrets before a sink ever sees them.
class TraceSink {
  public:
    virtual ~TraceSink() = default;
    virtual void trace(std::string_view kind, const nlohmann::ordered_json& fields) = 0;
};

}  // namespace pelora
