#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora {

class AppContext;

namespace lastRound {

// The round the server finished while the player was away, as the lobby's card tells it.
struct LastRoundCard {
    std::optional<int64_t> dollId;  // none: the card shows no picture
    std::string dollName;           // the server's name, until the catalogue gives one
    bool won = false;
    std::string time;
};

// A queryLastRound.json reply's round: nothing for `lastRound` null or absent, or for a
// round that is not finished (an outcome other than "SUCCESS" or "FAIL").
std::optional<LastRoundCard> lastRoundOf(const nlohmann::json& reply);

inline constexpr const char* kTitle = "上一局结果";
inline constexpr const char* kWonText = "抓中啦！";
inline constexpr const char* kLostText = "没有抓中";
inline constexpr const char* kNote = "连接中断时，这一局已由系统替你完成";
const char* resultText(bool won);

// The local catalogue's row for one doll. The id is written by us as a number, never
// taken as text from outside, so nothing in a reply can change the query.
std::string dollQuery(int64_t dollId);

struct CatalogueDoll {
    std::string img;
    std::string name;
    nlohmann::json imgDetail;  // null when the row has none
};
// The doll of a catalogue answer (a JSON array of rows); nothing when it has no usable row.
std::optional<CatalogueDoll> catalogueDollOf(std::string_view rowsText);

// Reads the local catalogue: the JSON text of the rows, or nothing when the database is
// not open or the query failed. Tests stand in for the database with one of their own.
using CatalogueReader =
    std::function<std::optional<std::string>(AppContext& context, std::string_view query)>;
std::optional<std::string> readCatalogue(AppContext& context, std::string_view query);

}  // namespace lastRound
}  // namespace pelora
