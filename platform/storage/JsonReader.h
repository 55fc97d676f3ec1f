#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora {

// How deeply arrays and objects may nest in a document that comes from outside the
// program. Nothing real comes near it (our deepest layouts and replies nest about ten
// levels); a document past it is an attack or garbage, and copying, comparing or writing
// out a tree nested without limit recurses without limit.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Reads one JSON document that came from outside: a server reply, a native parameter, a
// layout, a configuration or settings file. Every such reader goes through here, so the
// depth bound holds in one place.
//
// A text that is not one JSON document (bad syntax, text after it) or that nests deeper
// than kMaxJsonDepth gives a discarded value (is_discarded(), and no other is_ test holds),
// just as nlohmann::json::parse(text, nullptr, false) does for bad syntax; `why`, when
// given, then says what was wrong. Reading stops at the first level too deep, so such a
// document is never built, however deep it goes.
nlohmann::json readJson(std::string_view text, std::string* why = nullptr);

}  // namespace pelora
