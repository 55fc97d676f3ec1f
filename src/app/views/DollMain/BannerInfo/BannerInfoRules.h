#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora::banner {

// What a banner's kind (its touchType) changes on the details screen. Absent members leave
// the screen as the record and the layout have it.
struct KindRules {
    std::optional<std::string> rules;         // replaces the description
    std::optional<std::string> buttonText;    // the action button's text
    std::optional<std::string> openEvent;     // counted when the screen opens
    std::optional<std::string> actionEvent;   // counted when the button is pressed
    std::optional<std::string> notification;  // posted when the button is pressed
};

// The kind of a banner record: its touchType as a whole number, -1 when it has none.
int kindOf(const nlohmann::json& record);
KindRules kindRules(int kind);

// Kinds a build newer than the server's still shows: the room discount and the coin offer.
bool shownToNewerBuilds(int kind);

}  // namespace pelora::banner
