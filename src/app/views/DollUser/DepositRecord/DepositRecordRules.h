#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora {

// The label of a coin change's kind; a kind nobody named is a game's cost.
std::string_view depositLabel(std::string_view eventType);
// A game's entry that gives coins back (an appeal's refund) is no cost: it reads as what it
// is, whatever else the entry says.
inline constexpr std::string_view kGameRefundLabel = "抓娃娃退还游戏币";

// One row of the coin history, every value as the server sent it; a "GAME" entry of more
// than 0 coins takes kGameRefundLabel.
struct DepositRow {
    std::string amount;
    std::string date;
    std::string label;
};
DepositRow depositRow(const nlohmann::json& record);

// What one page reply of the records lists carries: whether more pages follow (absent
// when the reply does not say, as true or false), and its list under `listKey` (an empty
// array when it is absent or not a list).
struct RecordsPageReply {
    std::optional<bool> hasNextPage;
    nlohmann::json list = nlohmann::json::array();
};
RecordsPageReply readRecordsPage(std::string_view reply, const char* listKey);

// The reply's `resultView` when it is a text worth showing, for a refused page.
std::optional<std::string> refusalText(std::string_view reply);

}  // namespace pelora
