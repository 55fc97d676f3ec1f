/*
 * Feeds literal tables to the functions behind a play-record list and compares their results with
 * expected values. Most cases need no screen: they cover the look of a row, the fitting of a
 * picture, the reading of dolls, the building of a page and the layout of the ship bar. The page
 * test joins several of these, since its rows are matched against the small catalogue built here
 * and carry a row state too. The last test instead starts an app fixture and queries the packaged
 * catalogue.
 */
#include "src/app/views/DollUser/ActionRecord/ActionRecordRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/storage/JsonReader.h"
#include "tests/app/views/DollUser/UserGroupApp.h"

namespace pelora {
namespace {

using nlohmann::json;

// The outcome is weighed before the status: HOLDING gives an inert row without text when won but
// an appeal button when lost, and POST opens shipment info when won but an appeal when lost. An
// unnamed status behaves differently on each side as well, being unknown for a win and open to
// appeal for a loss.
TEST(ActionRecordRules, RowStatesForEveryOutcomeAndPrizeState) {
    struct Case {
        bool won;
        const char* status;
        bool known;
        const char* text;
        Color3B colour;
        bool themeColour, touchable, mark, button;
        RowTap tap;
    };
    const Color3B white{255, 255, 255}, yellow{255, 254, 174}, cyan{119, 236, 253};
    const Case cases[] = {
        {true, "HOLDING", true, "", white, false, false, false, false, RowTap::none},
        {true, "SEND", true, "已下单", white, false, false, true, false, RowTap::none},
        {true, "CHANGE", true, "已换钱", yellow, false, false, true, false, RowTap::none},
        {true, "POST", true, "已发货", white, false, true, true, false, RowTap::shipmentInfo},
        // A won round in a state nobody named keeps what the template shows.
        {true, "APPEALING", false, "", white, false, false, true, false, RowTap::none},
        {true, "", false, "", white, false, false, true, false, RowTap::none},
        {false, "APPEALING", true, "申诉中", cyan, false, false, true, false, RowTap::none},
        {false, "APPEALED", true, "申诉完成", yellow, false, false, true, false, RowTap::none},
        {false, "HOLDING", true, "申诉", white, true, true, false, true, RowTap::appeal},
        {false, "POST", true, "申诉", white, true, true, false, true, RowTap::appeal},
        {false, "", true, "申诉", white, true, true, false, true, RowTap::appeal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.won ? "won " : "lost ") + c.status);
        const RowState state = rowState(c.won, c.status);
        EXPECT_EQ(state.known, c.known);
        EXPECT_EQ(state.tap, c.tap);
        EXPECT_EQ(state.touchable, c.touchable);
        // Text, colours, mark and button of an unknown state are not compared, so those columns
        // are mere filler in its rows. Tap and touchable are checked before this point because
        // even an unknown state has to stay inert.
        if (!c.known)
            continue;
        EXPECT_EQ(state.text, c.text);
        EXPECT_EQ(state.themeColour, c.themeColour);
        // A theme-coloured row takes its colour from elsewhere, so the white in those table rows
        // is never compared.
        if (!c.themeColour) {
            EXPECT_EQ(state.colour, c.colour);
        }
        EXPECT_EQ(state.markVisible, c.mark);
        EXPECT_EQ(state.buttonVisible, c.button);
    }
}

// The larger of the two frame-to-picture ratios scales both sides, so the frame is covered without
// distortion. For 300x600 in a 100x100 frame the ratios are 1/3 and 1/6; 1/3 gives 100x200, and
// the position is half of what is left over, (100 - 200) / 2 = -50 on y. Small pictures grow by
// the same rule, 50x50 becoming 100x100.
TEST(ActionRecordRules, PicturesFillTheFrameOnTheirNarrowSideAndShowTheirMiddle) {
    struct Case {
        // Kept as json rather than a string so that null and a bare number can be passed in as
        // well.
        json detail;
        Size frame;
        Size size;
        Vec2 position;
    };
    const Size square{100, 100};
    const Case cases[] = {
        {"300x600", square, {100, 200}, {0, -50}},
        {"600x300", square, {200, 100}, {-50, 0}},
        {"50x50", square, {100, 100}, {0, 0}},
        {"300x600", {88, 88}, {88, 176}, {0, -44}},
        {"120.5x241", square, {100, 200}, {0, -50}},
        // Anything but two numbers above 0 stands for the frame itself.
        {"0x0", square, square, {0, 0}},
        {"300x0", square, square, {0, 0}},
        {"-300x600", square, square, {0, 0}},
        {"300x", square, square, {0, 0}},
        {"x600", square, square, {0, 0}},
        {"300*600", square, square, {0, 0}},
        {"300x600px", square, square, {0, 0}},
        {"", square, square, {0, 0}},
        {nullptr, square, square, {0, 0}},
        {300, square, square, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail.dump());
        const Size size = fittedPictureSize(c.frame, c.detail);
        EXPECT_FLOAT_EQ(size.width, c.size.width);
        EXPECT_FLOAT_EQ(size.height, c.size.height);
        // Takes the size just computed, not the expected one, so a wrong size usually fails the
        // position checks too.
        const Vec2 at = centredPicturePosition(c.frame, size);
        EXPECT_FLOAT_EQ(at.x, c.position.x);
        EXPECT_FLOAT_EQ(at.y, c.position.y);
    }
}

// Of these four rows two survive: the id 7 and the text id "8", which becomes the number 8. The id
// "x9" is not a number and the last entry is not an object, so both are dropped. The array is
// dumped because the reader takes text.
std::map<int64_t, CatalogueDoll> catalogue() {
    return readDollCatalogue(
        json::array({
                        {{"itemId", 7}, {"itemName", "Bear"}, {"itemImg", "bear"}},
                        {{"itemId", "8"}, {"itemName", "Bunny"}, {"itemImg", "bunny"}},
                        {{"itemId", "x9"}, {"itemName", "Nobody"}},
                        "not a row",
                    })
            .dump());
}

TEST(ActionRecordRules, TheCatalogueKeysDollsByNumericIdAndRefusesGarbage) {
    const auto dolls = catalogue();
    ASSERT_EQ(dolls.size(), 2u);
    EXPECT_EQ(dolls.at(7).itemName, "Bear");
    EXPECT_EQ(dolls.at(8).itemImg, "bunny");
    // A row without imgDetail still yields a doll, with a null detail, which the picture fitting
    // treats as the frame's own size.
    EXPECT_TRUE(dolls.at(8).imgDetail.is_null());
    // Broken JSON, an object, null and an array holding no usable row all give an empty map
    // instead of an exception.
    for (const char* text : {"", "{", "{}", "[[[1]]]", "null"})
        EXPECT_TRUE(readDollCatalogue(text).empty()) << text;
}

TEST(ActionRecordRules, APageListsOnlyRecordsWhoseDollIsKnownAndOffersItsWonHeldDolls) {
    // Nine entries for six rows. Item 99 is not in the catalogue, the plain string is no record
    // and id 62 has no itemId, so these three vanish. Item ids match as 7, "8" or 7.0 alike.
    const json records = json::array({
        {{"id", 57},
         {"itemId", 7},
         {"isSuccess", "SUCCESS"},
         {"itemStatus", "HOLDING"},
         {"time", "2024-01-30 10:00:00"}},
        {{"id", 58}, {"itemId", 99}, {"isSuccess", "SUCCESS"}, {"itemStatus", "HOLDING"}},
        {{"id", "59"}, {"itemId", "8"}, {"isSuccess", "SUCCESS"}, {"itemStatus", "HOLDING"}},
        {{"id", 60}, {"itemId", 7}, {"isSuccess", "FAIL"}, {"itemStatus", "HOLDING"}},
        {{"id", 61}, {"itemId", 7.0}, {"isSuccess", "SUCCESS"}, {"itemStatus", "POST"}},
        {{"id", "abc"}, {"itemId", 7}, {"isSuccess", "SUCCESS"}, {"itemStatus", "HOLDING"}},
        {{"itemId", 7}, {"isSuccess", true}},
        "not a record",
        {{"id", 62}},
    });
    const RecordPage page = buildRecordPage(records, catalogue());
    std::vector<std::string> tradeNos;
    for (const RecordRow& row : page.rows)
        tradeNos.push_back(row.tradeNo);
    // The trade number is the id's text appended to 100, so 57 reads 10057, "abc" reads 100abc and
    // a missing id leaves just 100. A bad id therefore costs a record its shipping offer but not
    // its row.
    EXPECT_EQ(tradeNos, (std::vector<std::string>{"编号：10057", "编号：10059", "编号：10060",
                                                  "编号：10061", "编号：100abc", "编号：100"}));
    EXPECT_EQ(page.rows[0].result, "成功");
    EXPECT_EQ(page.rows[0].resultColour, kWonColour);
    EXPECT_EQ(page.rows[0].time, "2024-01-30 10:00:00");
    EXPECT_EQ(page.rows[0].doll.itemName, "Bear");
    EXPECT_EQ(page.rows[2].result, "失败");
    EXPECT_EQ(page.rows[2].resultColour, kLostColour);
    EXPECT_EQ(page.rows[2].state.text, "申诉");
    EXPECT_EQ(page.rows[5].result, "失败") << "only the text SUCCESS is a win";

    // The lost held round and the id that is not a number are not offered for shipping.
    EXPECT_EQ(page.actionIdList, (std::vector<int64_t>{57, 59}));
    // Id 61 is won but already POST, so it is not counted as held, which leaves 57 and 59.
    EXPECT_EQ(page.heldCount, 2);
    EXPECT_EQ(page.heldName, "Bunny") << "the last held doll names the bar";
    ASSERT_EQ(page.heldRecords.size(), 2u);
    // Held records keep the server's own form, here the text "59", while actionIdList holds the
    // same id as a number.
    EXPECT_EQ(page.heldRecords[1]["id"], "59");

    // With no dolls known no record can match, and a records value that is not an array counts as
    // an empty page.
    EXPECT_TRUE(buildRecordPage(records, {}).rows.empty());
    EXPECT_TRUE(buildRecordPage(json::object(), catalogue()).rows.empty());
}

TEST(ActionRecordRules, TheShipBarShowsOnMyCatchesWithHeldDollsOnly) {
    struct Case {
        const char* filter;
        int count;
        bool visible;
        Vec2 position;
        Size size;
        const char* text;
    };
    // Both conditions must hold: the SUCCESS filter and a count above 0. When the bar shows, the
    // list drops from 540 to 482 high and its y goes from 0 to 59; otherwise it keeps the full
    // area and the text is empty.
    const Case cases[] = {
        {"SUCCESS", 3, true, {0, 59}, {375, 482}, "Bear等3个娃娃"},
        {"SUCCESS", 1, true, {0, 59}, {375, 482}, "Bear等1个娃娃"},
        {"SUCCESS", 0, false, {0, 0}, {375, 540}, ""},
        {"", 3, false, {0, 0}, {375, 540}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + std::to_string(c.count));
        const ShipBar bar = shipBar(c.filter, "Bear", c.count);
        EXPECT_EQ(bar.visible, c.visible);
        EXPECT_EQ(bar.listPosition, c.position);
        EXPECT_EQ(bar.listSize, c.size);
        EXPECT_EQ(bar.text, c.text);
    }
}

TEST(ActionRecordRules, ThePackagedCatalogueNamesEveryDollOfTheDemo) {
    test::UserGroupApp app;
    const std::optional<std::string> rows = catalogueQuery(app.context, kDollCatalogueQuery);
    // Stops the test here on a failed query, since the next line dereferences the optional.
    ASSERT_TRUE(rows);
    const nlohmann::json dolls = readJson(*rows);
    ASSERT_TRUE(dolls.is_array());
    // An exact count, so adding or removing a packaged doll means changing this number as well.
    EXPECT_EQ(dolls.size(), 17u);
    // Heaviest first, keyed as the records screen reads them.
    EXPECT_EQ(dolls[0]["itemName"], "梦幻独角兽");
    // Only the presence of each key is required; a null value would pass.
    for (const char* key : {"itemId", "itemImg", "imgDetail", "itemName", "intro", "takeCrys"})
        EXPECT_TRUE(dolls[0].contains(key)) << key;
}

}  // namespace
}  // namespace pelora
