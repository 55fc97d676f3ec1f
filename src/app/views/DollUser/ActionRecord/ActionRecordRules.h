#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scene/Geometry.h"

namespace pelora {

class AppContext;

// The doll names and pictures of the local catalogue, newest weight first.
inline constexpr std::string_view kDollCatalogueQuery =
    "select t.biz_id as itemId ,t.img as itemImg,t.img_detail as imgDetail,t.name as itemName,"
    "t.intro as intro,t.take_cry as takeCrys from doll_item t order by t.weight desc";

// Reads the local catalogue: the JSON text of an array with one object per row, or no
// value when the database is not open or the query failed. The records screen takes one
// of these so that its tests can stand in for the database.
using CatalogueReader =
    std::function<std::optional<std::string>(AppContext& context, std::string_view query)>;

// The app's own reader, over the native catalogue accessor.
std::optional<std::string> catalogueQuery(AppContext& context, std::string_view query);

// A whole number from a JSON number or a decimal text; nothing for anything else.
std::optional<int64_t> wholeNumberOf(const nlohmann::json& value);
// A value "as sent": a text as it stands, a number or flag as JSON writes it, nothing for
// an absent or null value.
std::string textAsSent(const nlohmann::json& value);

struct CatalogueDoll {
    std::string itemImg;
    std::string itemName;
    nlohmann::json imgDetail;  // null when the row has none
};

// The catalogue's dolls by id, from its JSON text. Rows without a numeric id are left
// out; unreadable text gives no dolls.
std::map<int64_t, CatalogueDoll> readDollCatalogue(std::string_view text);

// What a row offers when tapped.
enum class RowTap { none, shipmentInfo, appeal };

// How a row shows a record's prize state.
struct RowState {
    // False for a won round in a state nobody named: the row keeps the template's state
    // text and touch setting.
    bool known = true;
    std::string text;
    Color3B colour{255, 255, 255};
    // The theme's sendTextColor colours the text instead of `colour`.
    bool themeColour = false;
    bool touchable = false;
    bool markVisible = true;    // Image_36
    bool buttonVisible = true;  // operateBtn
    RowTap tap = RowTap::none;
};
RowState rowState(bool won, std::string_view itemStatus);

inline constexpr Color3B kWonColour{96, 246, 255};
inline constexpr Color3B kLostColour{171, 56, 53};

// One row of the list: a record and its doll.
struct RecordRow {
    nlohmann::json record;
    CatalogueDoll doll;
    bool won = false;
    std::string result;  // "成功" or "失败"
    Color3B resultColour;
    std::string time;
    std::string tradeNo;
    RowState state;
};

// The rows of one page and the held dolls the ship bar offers from it.
struct RecordPage {
    std::vector<RecordRow> rows;
    std::vector<int64_t> actionIdList;
    std::vector<nlohmann::json> heldRecords;
    std::string heldName;  // the last held doll's name
    int heldCount = 0;
};

// More records than a page of 20 ever holds; a reply that sends more is cut here.
inline constexpr size_t kMaxRecordsPerPage = 200;

// The page's records in order, each with its doll; records whose doll the catalogue does
// not hold, and entries that are not objects, get no row.
RecordPage buildRecordPage(const nlohmann::json& records,
                           const std::map<int64_t, CatalogueDoll>& dolls);

// "编号：100" followed by the record id as sent.
std::string serialNumberText(const nlohmann::json& recordId);

// The ship bar and the list's place under it.
struct ShipBar {
    bool visible = false;
    Vec2 listPosition;
    Size listSize;
    std::string text;
};
inline constexpr Size kFullListSize{375, 540};
inline constexpr Size kShortListSize{375, 482};
inline constexpr float kShipBarHeight = 59;
ShipBar shipBar(std::string_view filter, const std::string& heldName, int heldCount);

// The round whose replay a row's "回放" asks for: the record's id, unless the record says it
// has none (`hasReplay` false: a doll granted or bought, never played). A server that does
// not say is taken to keep replays.
std::optional<int64_t> replayableRound(const nlohmann::json& record);

// The native command that plays a round's replay.
inline constexpr std::string_view kPlayReplayCommand = "PLAY_REPLAY";
// The parameter of "PLAY_REPLAY": the replay object of a queryRoundReplay.json reply, as
// JSON text. Nothing when the reply cannot be read or holds no replay object.
std::optional<std::string> replayParam(std::string_view reply);

// A doll picture's size once fitted to a frame: the narrow side fills the frame, the
// rest overflows to be clipped. `imgDetail` is "WIDTHxHEIGHT"; anything else, or a side
// not above 0, stands for the frame's own size.
Size fittedPictureSize(Size frame, const nlohmann::json& imgDetail);
// Where a picture of `picture` size sits in the frame so that its middle shows.
Vec2 centredPicturePosition(Size frame, Size picture);

}  // namespace pelora
