/*
 * Turns the last-round reply into card data, builds the catalogue query for its doll and picks the
 * doll from the rows that come back. The column aliases in dollQuery are the keys catalogueDollOf
 * looks up, so they must change together. Values of an unexpected shape give an empty result.
 */
#include "src/app/views/DollMain/LastRound/LastRoundRules.h"

#include "native/SqliteManager.h"
#include "platform/storage/JsonReader.h"
#include "src/app/common/AppContext.h"

namespace pelora::lastRound {

using nlohmann::json;

namespace {

// A missing member and one of another type both read as empty text, so callers test only for
// emptiness.
std::string textOf(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::optional<int64_t> idOf(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<int64_t>();
    if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(it->get<uint64_t>());
    return std::nullopt;
}

}  // namespace

std::optional<LastRoundCard> lastRoundOf(const json& reply) {
    if (!reply.is_object())
        return std::nullopt;
    auto round = reply.find("lastRound");
    if (round == reply.end() || !round->is_object())
        return std::nullopt;
    // Checked before the card is filled, so `won` can treat whatever is not "SUCCESS" as a loss.
    const std::string outcome = textOf(*round, "isSuccess");
    if (outcome != "SUCCESS" && outcome != "FAIL")
        return std::nullopt;
    LastRoundCard card;
    card.dollId = idOf(*round, "dollId");
    card.dollName = textOf(*round, "dollName");
    card.won = outcome == "SUCCESS";
    card.time = textOf(*round, "time");
    return card;
}

const char* resultText(bool won) {
    return won ? kWonText : kLostText;
}

std::string dollQuery(int64_t dollId) {
    return "select t.img as itemImg,t.img_detail as imgDetail,t.name as itemName from doll_item "
           "t where t.biz_id = " +
           std::to_string(dollId);
}

std::optional<CatalogueDoll> catalogueDollOf(std::string_view rowsText) {
    const json rows = readJson(rowsText);
    if (!rows.is_array())
        return std::nullopt;
    for (const json& row : rows) {
        if (!row.is_object())
            continue;
        CatalogueDoll doll;
        doll.img = textOf(row, "itemImg");
        doll.name = textOf(row, "itemName");
        // Kept as found, whatever its type; only a text in the "WxH" form is of use to the layer's
        // sizing.
        if (auto detail = row.find("imgDetail"); detail != row.end())
            doll.imgDetail = *detail;
        // A row with neither picture nor name is passed over; one of the two is enough, and the
        // first such row wins.
        if (doll.img.empty() && doll.name.empty())
            continue;
        return doll;
    }
    return std::nullopt;
}

std::optional<std::string> readCatalogue(AppContext& context, std::string_view query) {
    SqliteManager& db = context.sharedDB();
    if (!db.openDBIfNeeded())
        return std::nullopt;
    return db.getJsonStringBySqlExec(query);
}

}  // namespace pelora::lastRound
