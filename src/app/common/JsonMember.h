#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora {

// Member `key` of `object`, or null when `object` is not an object or has no such member:
// replies and records are read without a check at every step.
inline const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

}  // namespace pelora
