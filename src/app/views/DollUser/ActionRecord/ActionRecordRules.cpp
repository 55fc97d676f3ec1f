/*
 * Turns server records and catalogue rows into plain row models, and holds the layout arithmetic
 * for the screen that shows them. Apart from catalogueQuery, which reads the database, the
 * functions keep no state and work on their arguments alone. readDollCatalogue indexes the dolls
 * by id, and buildRecordPage looks each record up there, asks rowState for its prize state and
 * collects the dolls that can be shipped. Input of the wrong shape is mostly skipped or replaced
 * by a default, so one bad entry does not cost the page its other rows.
 */
#include "src/app/views/DollUser/ActionRecord/ActionRecordRules.h"

#include <charconv>
#include <cmath>

#include "native/SqliteManager.h"
#include "platform/base/FloatChars.h"
#include "platform/storage/JsonReader.h"
#include "src/app/common/AppContext.h"
#include "src/app/dao/BareNumber.h"

namespace pelora {

using nlohmann::json;

std::optional<std::string> catalogueQuery(AppContext& context, std::string_view query) {
    // A database that cannot be opened lists no rows rather than rows without their dolls.
    SqliteManager& db = context.sharedDB();
    if (!db.openDBIfNeeded())
        return std::nullopt;
    return db.getJsonStringBySqlExec(query);
}

// Accepts ids in whichever form they were sent, so that the number 12, the number 12.0 and a text
// holding 12 meet under the same key.
std::optional<int64_t> wholeNumberOf(const json& value) {
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Infinity and NaN are refused before the cast, as are fractions such as 12.5. The bound
        // of 9e15 lies below 2^53, up to which a double holds every whole number exactly.
        if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9e15)
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_string())
        return BareNumber::parse(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Null is caught first because dump() would write the word null, and texts are returned directly
// because dump() would put quotes around them.
std::string textAsSent(const json& value) {
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

namespace {

std::string textMember(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? std::string() : textAsSent(*it);
}

}  // namespace

// Keys are normalised by wholeNumberOf, the same reading buildRecordPage applies to a record's
// itemId, so both sides of the lookup match.
std::map<int64_t, CatalogueDoll> readDollCatalogue(std::string_view text) {
    std::map<int64_t, CatalogueDoll> dolls;
    const json rows = readJson(text);
    if (!rows.is_array())
        return dolls;
    for (const json& row : rows) {
        if (!row.is_object())
            continue;
        auto id = row.find("itemId");
        if (id == row.end())
            continue;
        const auto number = wholeNumberOf(*id);
        if (!number)
            continue;
        CatalogueDoll doll;
        doll.itemImg = textMember(row, "itemImg");
        doll.itemName = textMember(row, "itemName");
        if (auto detail = row.find("imgDetail"); detail != row.end())
            doll.imgDetail = *detail;
        // The catalogue is ordered by weight; the first row of an id is the one meant.
        dolls.emplace(*number, std::move(doll));
    }
    return dolls;
}

// Sets only what differs from the defaults of RowState: white text, not touchable, mark and button
// visible, no tap. A touchable row is always given a tap as well.
RowState rowState(bool won, std::string_view itemStatus) {
    RowState state;
    if (won) {
        state.buttonVisible = false;
        // A held doll has no state text and no mark; it is offered through the ship bar instead.
        if (itemStatus == "HOLDING") {
            state.markVisible = false;
        } else if (itemStatus == "SEND") {
            state.text = "已下单";
        } else if (itemStatus == "CHANGE") {
            state.text = "已换钱";
            state.colour = {255, 254, 174};
        } else if (itemStatus == "POST") {
            state.text = "已发货";
            state.touchable = true;
            state.tap = RowTap::shipmentInfo;
        } else {
            // fillRow ignores the other display fields when known is false, so the hidden button
            // set above has no effect here.
            state.known = false;
        }
        return state;
    }
    if (itemStatus == "APPEALING") {
        state.text = "申诉中";
        state.colour = {119, 236, 253};
        state.buttonVisible = false;
    } else if (itemStatus == "APPEALED") {
        state.text = "申诉完成";
        state.colour = {255, 254, 174};
        state.buttonVisible = false;
    } else {
        state.text = "申诉";
        state.themeColour = true;
        state.touchable = true;
        state.markVisible = false;
        state.tap = RowTap::appeal;
    }
    return state;
}

// The prefix is text, not a sum: id 42 gives 编号：10042, and a null id gives the prefix alone.
std::string serialNumberText(const json& recordId) {
    return "编号：100" + textAsSent(recordId);
}

// Walks the page once, building rows and the shipping lists together. heldCount, actionIdList and
// heldRecords grow in the same step, so equal positions in the two lists mean the same record.
RecordPage buildRecordPage(const json& records, const std::map<int64_t, CatalogueDoll>& dolls) {
    RecordPage page;
    if (!records.is_array())
        return page;
    size_t seen = 0;
    for (const json& record : records) {
        // Every entry counts towards the limit, including those skipped below, so the work is
        // bounded by the reply's entries rather than by the rows made.
        if (++seen > kMaxRecordsPerPage)
            break;
        if (!record.is_object())
            continue;
        auto itemId = record.find("itemId");
        const auto dollId = itemId == record.end() ? std::nullopt : wholeNumberOf(*itemId);
        if (!dollId)
            continue;
        auto doll = dolls.find(*dollId);
        if (doll == dolls.end())
            continue;

        RecordRow row;
        row.record = record;
        row.doll = doll->second;
        auto isSuccess = record.find("isSuccess");
        // Only the exact text SUCCESS counts as won; a missing field or another type makes the
        // round a lost one.
        row.won = isSuccess != record.end() && isSuccess->is_string() && *isSuccess == "SUCCESS";
        row.result = row.won ? "成功" : "失败";
        row.resultColour = row.won ? kWonColour : kLostColour;
        row.time = textMember(record, "time");
        auto id = record.find("id");
        row.tradeNo = serialNumberText(id == record.end() ? json() : *id);
        auto status = record.find("itemStatus");
        // A status that is missing or not a text becomes empty, which rowState treats as unknown
        // for a won round and as open to appeal for a lost one.
        const std::string itemStatus =
            status != record.end() && status->is_string() ? status->get<std::string>() : "";
        row.state = rowState(row.won, itemStatus);

        if (row.won && itemStatus == "HOLDING") {
            // Only a won doll can be shipped, and only when its id can go on the wire: one
            // id that is not a number would make the whole shipping request unsendable.
            const auto recordId = id == record.end() ? std::nullopt : wholeNumberOf(*id);
            if (recordId) {
                // Overwritten each time, so the name left at the end is that of the last held doll
                // on the page.
                page.heldName = row.doll.itemName;
                ++page.heldCount;
                page.actionIdList.push_back(*recordId);
                page.heldRecords.push_back(record);
            }
        }
        // Moved only after the held lists are filled, since they read the doll's name from the
        // row.
        page.rows.push_back(std::move(row));
    }
    return page;
}

// The bar needs both the my catches filter and at least one held doll. With 小熊 as the last name
// and a count of 3 the text is 小熊等3个娃娃.
ShipBar shipBar(std::string_view filter, const std::string& heldName, int heldCount) {
    ShipBar bar;
    if (filter != "SUCCESS" || heldCount <= 0) {
        bar.listPosition = {0, 0};
        bar.listSize = kFullListSize;
        return bar;
    }
    bar.visible = true;
    bar.listPosition = {0, kShipBarHeight};
    bar.listSize = kShortListSize;
    bar.text = heldName + "等" + std::to_string(heldCount) + "个娃娃";
    return bar;
}

namespace {

// A positive finite number spelled out in full, or nothing.
std::optional<float> positiveNumber(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    float value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = floatFromChars(text.data(), end, value);
    // Parsing must reach the end of the text, so 200px is refused although it begins with a
    // number.
    if (error != std::errc() || at != end || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

}  // namespace

// Scales by the picture's smaller side. In a 100 by 100 frame, 200x400 is scaled by 100/200 to 100
// by 200, and 400x200 to 200 by 100.
Size fittedPictureSize(Size frame, const json& imgDetail) {
    Size picture = frame;
    if (imgDetail.is_string()) {
        const std::string& text = imgDetail.get_ref<const std::string&>();
        const size_t x = text.find('x');
        // The text is split at the first x, so in 200x300x4 the height part reads 300x4, is
        // refused, and the frame's size is used.
        if (x != std::string::npos) {
            auto width = positiveNumber(std::string_view(text).substr(0, x));
            auto height = positiveNumber(std::string_view(text).substr(x + 1));
            if (width && height)
                picture = {*width, *height};
        }
    }
    if (picture.width <= 0 || picture.height <= 0)
        return frame;
    // Without a usable detail the picture equals the frame, the scale is 1 and the frame's size
    // comes back.
    const float scale = picture.width < picture.height ? frame.width / picture.width
                                                       : frame.height / picture.height;
    return {picture.width * scale, picture.height * scale};
}

// Gives the picture's corner, not its middle. A picture 200 wide in a frame 100 wide starts at
// -50, so 50 are cut off on each side.
Vec2 centredPicturePosition(Size frame, Size picture) {
    return {(frame.width - picture.width) / 2, (frame.height - picture.height) / 2};
}

std::optional<int64_t> replayableRound(const json& record) {
    if (!record.is_object())
        return std::nullopt;
    const auto has = record.find("hasReplay");
    // Only a boolean false rules the replay out; a missing field or a value of another type does
    // not.
    if (has != record.end() && has->is_boolean() && !has->get<bool>())
        return std::nullopt;
    const auto id = record.find("id");
    return id == record.end() ? std::nullopt : wholeNumberOf(*id);
}

// The replay object is written out again as JSON without looking inside it; the rest of the reply
// is left behind.
std::optional<std::string> replayParam(std::string_view reply) {
    const json value = readJson(reply);
    if (!value.is_object())
        return std::nullopt;
    const auto replay = value.find("replay");
    if (replay == value.end() || !replay->is_object())
        return std::nullopt;
    return replay->dump();
}

}  // namespace pelora
