#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora {

// Reads the loose JSON the app hands to native services: besides standard JSON, texts may be
// single-quoted ({'delayTime':1.0}, 'main'). Nothing when the text is not JSON even then.
std::optional<nlohmann::json> parseLenientJson(std::string_view text);

}  // namespace pelora
